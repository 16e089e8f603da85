// The C signal-processing functions of webrtc-audio-processing 0.3, which the library exports but
// ships no header for. Nothing checks these declarations at build time, so each one has a test.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace plax::spl {

// Fills the library's function table; needed before any of the pointers below is called.
// Thread-safe, and cheap after the first call.
void init();

// The left shifts that normalise `value` as a signed 32-bit number; 0 for 0.
constexpr int norm_shift(int32_t value) {
  if (value == 0) return 0;
  return std::countl_zero(static_cast<uint32_t>(value < 0 ? ~value : value)) - 1;
}

// The filter memory and the work area of the 48 to 16 kHz resampler.
struct Resample48To16State {
  int32_t words[32];
};
inline constexpr size_t kResample48To16ScratchWords = 496;

struct RealFft;
struct VadInstance;

}  // namespace plax::spl

extern "C" {

void WebRtcSpl_Init();

// Largest magnitude, limited to 32767. `length` must not be 0.
extern int16_t (*WebRtcSpl_MaxAbsValueW16)(const int16_t* samples, size_t length);

// out[i] = sum over j < length of (fixed[j] * sliding[i * step + j]) >> right_shift.
extern void (*WebRtcSpl_CrossCorrelation)(int32_t* out, const int16_t* fixed,
                                          const int16_t* sliding, size_t length, size_t lags,
                                          int right_shift, int step);

// out[i] = the Q12 FIR filter's output at in[delay + i * factor]. Reads up to `taps - 1` samples
// before `in`. Returns -1 when `in_length` is too short, else 0.
extern int (*WebRtcSpl_DownsampleFast)(const int16_t* in, size_t in_length, int16_t* out,
                                       size_t out_length, const int16_t* filter, size_t taps,
                                       int factor, size_t delay);

// out[i] = (a[i] * a_gain + b[i] * b_gain) >> right_shift, rounded. Returns -1 for length 0.
extern int (*WebRtcSpl_ScaleAndAddVectorsWithRound)(const int16_t* a, int16_t a_gain,
                                                    const int16_t* b, int16_t b_gain,
                                                    int right_shift, int16_t* out, size_t length);

// Exact, rounded down.
int32_t WebRtcSpl_SqrtFloor(int32_t value);
// A polynomial approximation.
int32_t WebRtcSpl_Sqrt(int32_t value);

// From `order + 1` autocorrelation values, as many Q12 predictor coefficients and `order` Q15
// reflection coefficients. Returns 1 when the filter is stable, else 0.
int16_t WebRtcSpl_LevinsonDurbin(const int32_t* autocorrelation, int16_t* predictor,
                                 int16_t* reflection, size_t order);

// Q12 filters whose state is the `taps - 1` samples before `out` (all-pole) or `in` (all-zero).
void WebRtcSpl_FilterARFastQ12(const int16_t* in, int16_t* out, const int16_t* filter, size_t taps,
                               size_t length);
void WebRtcSpl_FilterMAFastQ12(const int16_t* in, int16_t* out, const int16_t* filter, size_t taps,
                               size_t length);
// A Q12 all-pole filter of double precision: state and output have a high and a low part.
size_t WebRtcSpl_FilterAR(const int16_t* filter, size_t taps, const int16_t* in, size_t length,
                          int16_t* state, size_t state_length, int16_t* state_low,
                          size_t state_low_length, int16_t* out, int16_t* out_low,
                          size_t out_low_length);

// A normally distributed value with variance 1 in Q13. Advances `seed`.
int16_t WebRtcSpl_RandN(uint32_t* seed);

// 480 samples in, 160 out.
void WebRtcSpl_Resample48khzTo16khz(const int16_t* in, int16_t* out,
                                    plax::spl::Resample48To16State* state, int32_t* scratch);
void WebRtcSpl_ResetResample48khzTo16khz(plax::spl::Resample48To16State* state);

// A transform of 2^order real samples, for orders up to 10. The result, scaled by 1 / 2^order, is
// 2^(order - 1) + 1 pairs of a real and an imaginary part.
plax::spl::RealFft* WebRtcSpl_CreateRealFFT(int order);
void WebRtcSpl_FreeRealFFT(plax::spl::RealFft* fft);
int WebRtcSpl_RealForwardFFT(plax::spl::RealFft* fft, const int16_t* in, int16_t* out);

plax::spl::VadInstance* WebRtcVad_Create();
void WebRtcVad_Free(plax::spl::VadInstance* vad);
// Both return 0 on success. Modes run from 0 to 3, the most reluctant to report speech.
int WebRtcVad_Init(plax::spl::VadInstance* vad);
int WebRtcVad_set_mode(plax::spl::VadInstance* vad, int mode);
// Classifies a frame of 10, 20 or 30 ms: 1 speech, 0 none, -1 bad arguments.
int WebRtcVad_Process(plax::spl::VadInstance* vad, int rate_hz, const int16_t* frame,
                      size_t length);

}  // extern "C"
