// An audio-processing plug-in that halves the captured audio and writes down how it is called.
#include <cstdint>
#include <cwchar>
#include <sstream>
#include <string>

namespace {

std::ostringstream calls;
// Shared by both set-up functions. While positive, it counts the calls still to be refused.
int refusals = 0;
int instance;

// Appends one entry, such as "reverse 160 20;", with its arguments separated by blanks.
template <typename... Args>
void note(const char* name, Args... arguments) {
  calls << name;
  ((calls << ' ' << arguments), ...);
  calls << ';';
}

bool accept() {
  // After test_refuse_set_ups(2) the next two calls fail and the third succeeds; the counter then
  // stays at or below zero.
  return refusals-- <= 0;
}

}  // namespace

extern "C" {

void test_refuse_set_ups(int count) {
  refusals = count;
}

void test_take_calls(std::string* out) {
  *out = calls.str();
  // Emptying the log makes each reading start after the previous one.
  calls.str("");
}

void* plax_apm_create() {
  note("create");
  return &instance;
}

void plax_apm_destroy(void*) {
  note("destroy");
}

bool plax_apm_init(void*, int rate_hz, int aec, int ns, int vad) {
  note("init", rate_hz, aec, ns, vad);
  return accept();
}

bool plax_apm_init_ex(void*, int rate_hz, int aec, int ns, int vad, int agc, int dump) {
  note("init_ex", rate_hz, aec, ns, vad, agc, dump);
  return accept();
}

bool plax_apm_process(void* handle, int16_t* samples, int count, uint8_t* voice, uint32_t time_low,
                      uint32_t time_high) {
  // The int conversion makes the stream print a number, not a character. It is noted before being
  // overwritten below.
  note("process", count, int{*voice}, time_low, time_high);
  for (int i = 0; i < count; ++i) samples[i] /= 2;
  *voice = 0;
  // Fails for a handle that did not come from plax_apm_create.
  return handle == &instance;
}

bool plax_apm_reverse_stream(void*, const int16_t*, int count, uint32_t, uint32_t, int delay) {
  note("reverse", count, delay);
  return true;
}

void plax_set_path(const wchar_t* path) {
  // The last character lies beyond 16 bits and the one before it beyond ASCII, so a faulty
  // conversion of the path is noted as 0.
  note("path", std::wcscmp(path, L"/tmp/\u00e9\U0001F600") == 0);
}
}
