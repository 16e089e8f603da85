/*
 * Feeds H.264 and AAC samples to libavformat's MP4 muxer, whose output comes back through two
 * callbacks into `file_`. `Start` must succeed first; if it fails, `context_` is null and later
 * writes and `Finish` return false. Both tracks pass through `Write`, which claims disk space
 * before it hands over a packet. `Finish` writes the picture still held, then the index, and cuts
 * off the unused space.
 */
#include "media/record/mp4_muxer.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "media/codec/audio/aac_encoder.h"
#include "media/codec/ffmpeg_decoder.h"

namespace plax {
namespace {

constexpr char kMuxerOptions[] =
    "movie_timescale=90000:skip_iods=0:iods_video_profile=127:iods_audio_profile=2";
constexpr int kIoBufferBytes = 32 << 10;

// Upper bounds: the header with two parameter sets of the greatest size, and one sample's entries
// in all the tables of the index.
constexpr int64_t kHeaderBytes = 160 << 10;
constexpr int64_t kIndexBytesPerSample = 40;
// Claimed beyond the present need, so that small samples do not each cost a call to the file
// system.
constexpr int64_t kReserveStepBytes = 512 << 10;

int write_to_file(void* file, uint8_t* data, int size) {
  return static_cast<File*>(file)->write(text_view(ByteView(data, size))) ? size : AVERROR(EIO);
}

// The muxer goes back to fill in sizes that it learns late, which needs absolute seeks. Other
// requests, such as the one for the file's size, get an error.
int64_t seek_in_file(void* file, int64_t offset, int whence) {
  return whence == SEEK_SET && static_cast<File*>(file)->seek(offset) ? offset : AVERROR(EIO);
}

AVStream* add_stream(AVFormatContext& context, AVCodecID codec, int ticks_per_second,
                     ByteView configuration) {
  AVStream* stream = avformat_new_stream(&context, nullptr);
  if (!stream) return nullptr;
  // `Write` passes ticks on without converting them, so the caller's times must be in this unit.
  stream->time_base = {1, ticks_per_second};
  AVCodecParameters& parameters = *stream->codecpar;
  parameters.codec_type = avcodec_get_type(codec);
  parameters.codec_id = codec;
  // Allocated by libavutil because the context frees it along with the stream. The zeroed padding
  // is required by FFmpeg's readers, which may run past the end.
  parameters.extradata =
      static_cast<uint8_t*>(av_mallocz(configuration.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!parameters.extradata) return nullptr;
  std::ranges::copy(configuration, parameters.extradata);
  parameters.extradata_size = static_cast<int>(configuration.size());
  return stream;
}

AVStream* add_video_stream(AVFormatContext& context, const Mp4VideoFormat& format) {
  AVStream* stream = add_stream(context, AV_CODEC_ID_H264, kMp4VideoTicksPerMs * 1000,
                                format.decoder_configuration);
  if (!stream) return nullptr;
  stream->codecpar->width = format.width;
  stream->codecpar->height = format.height;
  return stream;
}

AVStream* add_audio_stream(AVFormatContext& context, ByteView aac_config) {
  AVStream* stream = add_stream(context, AV_CODEC_ID_AAC, kMp4AudioRateHz, aac_config);
  if (!stream) return nullptr;
  stream->codecpar->sample_rate = kMp4AudioRateHz;
  stream->codecpar->frame_size = AACEncoder::kFrameSamples;
  av_channel_layout_default(&stream->codecpar->ch_layout, 1);
  return stream;
}

// Edit lists only where a track needs one, so that other files stay as they were.
bool write_header(AVFormatContext& context, bool edit_lists) {
  AVDictionary* options = nullptr;
  const bool written = av_dict_parse_string(&options, kMuxerOptions, "=", ":", 0) >= 0 &&
                       av_dict_set_int(&options, "use_editlist", edit_lists ? 1 : 0, 0) >= 0 &&
                       avformat_write_header(&context, &options) >= 0;
  // `avformat_write_header` leaves the options it did not use in the dictionary, so it is freed
  // after success too.
  av_dict_free(&options);
  return written;
}

}  // namespace

void Mp4Muxer::Free::operator()(AVFormatContext* context) const {
  // Freeing the context does not free an I/O context that was supplied from outside, so the
  // pointer is saved first. The buffer is taken from `io`, as libavformat may have replaced the
  // original one.
  AVIOContext* io = context->pb;
  avformat_free_context(context);
  if (io) av_freep(&io->buffer);
  avio_context_free(&io);
}

bool Mp4Muxer::Reserve(size_t sample_bytes) {
  const int64_t written = context_ ? avio_tell(context_->pb) : 0;
  const int64_t needed = written + static_cast<int64_t>(sample_bytes) + kHeaderBytes +
                         (sample_count_ + 1) * kIndexBytesPerSample;
  if (needed <= reserved_bytes_) return true;
  // A first sample of 1000 bytes needs 1000 + 163840 + 40 = 164880 bytes, so 689168 are claimed.
  // Later calls return early until the need passes that mark.
  const int64_t growth = needed + kReserveStepBytes - reserved_bytes_;
  int error = 0;
  do {
    // Lengthens the file itself, which is why `Finish` truncates it. The error is the return
    // value, not `errno`; after a failure `reserved_bytes_` is unchanged and the next sample tries
    // again.
    error = posix_fallocate(file_.descriptor(), reserved_bytes_, growth);
  } while (error == EINTR);
  if (error != 0) return false;
  reserved_bytes_ += growth;
  return true;
}

// Output goes through our own file, so that libavformat never takes a path for a URL.
bool Mp4Muxer::OpenOutput() {
  AVFormatContext* context = nullptr;
  if (avformat_alloc_output_context2(&context, nullptr, "mp4", nullptr) < 0) return false;
  context_.reset(context);
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
  if (!buffer) return false;
  // The context keeps the address of `file_`, which holds because the muxer can be neither copied
  // nor moved and `context_` is destroyed before `file_`.
  context->pb = avio_alloc_context(buffer, kIoBufferBytes, /*write_flag=*/1, &file_, nullptr,
                                   write_to_file, seek_in_file);
  if (!context->pb) av_free(buffer);
  return context->pb != nullptr;
}

bool Mp4Muxer::Start(ByteView aac_config, const std::optional<Mp4VideoFormat>& video) {
  if (OpenOutput()) {
    if (video) video_.stream = add_video_stream(*context_, *video);
    audio_.stream = add_audio_stream(*context_, aac_config);
    const bool late_video = video && video->start_ticks > 0;
    // A missing video stream is a failure only if video was asked for.
    if ((video_.stream || !video) && audio_.stream && write_header(*context_, late_video)) {
      return true;
    }
  }
  context_.reset();
  return false;
}

bool Mp4Muxer::WriteVideo(ByteView sample, int64_t time_ticks, bool sync) {
  if (!context_ || !video_.stream || !Reserve(sample.size())) return false;
  if (held_picture_) {
    // A time that does not advance is refused, and the held picture stays. With one held at 0, a
    // picture at 6300 ticks gives it 70 ms.
    if (time_ticks <= held_picture_->time_ticks) return false;
    if (!WriteHeldPicture(time_ticks - held_picture_->time_ticks)) return false;
  }
  held_picture_ = {to_bytes(sample), time_ticks, sync};
  return true;
}

bool Mp4Muxer::WriteHeldPicture(int64_t duration_ticks) {
  // Taken out before the write, so that a failed picture is not tried again at the finish.
  const HeldPicture picture = *std::exchange(held_picture_, std::nullopt);
  // A duration has 31 bits.
  last_picture_ticks_ = std::min<int64_t>(duration_ticks, INT32_MAX - 1);
  return Write(video_, picture.sample, picture.time_ticks, last_picture_ticks_, picture.sync);
}

bool Mp4Muxer::WriteAudio(ByteView aac_frame) {
  // The start is where the last frame ended, so a gap cannot be expressed: silence must arrive as
  // frames.
  return Write(audio_, aac_frame, audio_.end_ticks, AACEncoder::kFrameSamples, /*sync=*/true);
}

bool Mp4Muxer::Write(Track& track, ByteView sample, int64_t start_ticks, int64_t duration_ticks,
                     bool sync) {
  if (!context_ || !track.stream || !Reserve(sample.size())) return false;
  // An empty sample cannot be stored; the one before it lasts longer instead.
  if (!sample.empty()) {
    const FfmpegPtr<AVPacket> packet(av_packet_alloc());
    if (!packet || av_new_packet(packet.get(), static_cast<int>(sample.size())) < 0) return false;
    std::ranges::copy(sample, packet->data);
    packet->stream_index = track.stream->index;
    // Equal times mean that pictures are stored in the order they are shown.
    packet->pts = packet->dts = start_ticks;
    packet->duration = duration_ticks;
    packet->flags = sync ? AV_PKT_FLAG_KEY : 0;
    if (av_write_frame(context_.get(), packet.get()) < 0) return false;
    ++sample_count_;
  }
  // Moves on for an empty sample too. After a failure it stays, so the next audio frame takes the
  // same place.
  track.end_ticks = start_ticks + duration_ticks;
  return true;
}

bool Mp4Muxer::Finish() {
  if (!context_) return false;
  // Must come before the trailer, after which no sample can be added. If it fails, the index is
  // still written and only the result tells of the loss.
  const bool complete = !held_picture_ || WriteHeldPicture(last_picture_ticks_);
  if (av_write_trailer(context_.get()) < 0) return false;
  return ftruncate(file_.descriptor(), avio_tell(context_->pb)) == 0 && complete;
}

int64_t Mp4Muxer::duration_ms() const {
  // Ticks are multiplied before the division to keep the milliseconds: video to 9000 is 100 ms,
  // audio to 5760 is 120 ms, and the result is 120. A held picture does not count yet.
  return std::max(video_.end_ticks / kMp4VideoTicksPerMs,
                  audio_.end_ticks * 1000 / kMp4AudioRateHz);
}

}  // namespace plax
