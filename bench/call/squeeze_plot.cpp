/*
 * Draws one squeeze as an SVG picture of three panels over a common time axis: the rates against
 * the link's limit, the share of datagrams dropped, and the delay of each intact picture.
 * draw_squeeze() first turns the series into points in seconds since start_us. A Panel then maps
 * points to pixels and appends its shapes to the one text stream, so what is drawn later lies on
 * top. The file is written only when the text is complete.
 */
#include "squeeze_plot.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "call_figures.h"

namespace plax_bench {
namespace {

constexpr int kWidth = 900;
constexpr int kPanelHeight = 170;
constexpr int kLeft = 70;
constexpr int kRight = 20;
constexpr int kTop = 30;
constexpr int kGap = 40;

struct Point {
  double seconds;
  double value;
};

// One panel of the picture, with its own scale of values and the common scale of time.
class Panel {
 public:
  // Draws the frame and the scale at once, so that the curves come on top of them. The second
  // panel, index 1, begins at 30 + 170 + 40 = 240 pixels.
  Panel(std::ostringstream& svg, int index, double end_s, double top_value, const char* title)
      : svg_(svg), y0_(kTop + index * (kPanelHeight + kGap)), end_s_(end_s), top_(top_value) {
    svg_ << "<rect x='" << kLeft << "' y='" << y0_ << "' width='" << kWidth - kLeft - kRight
         << "' height='" << kPanelHeight << "' fill='none' stroke='#888'/>\n"
         << "<text x='" << kLeft << "' y='" << y0_ - 8 << "' font-size='13'>" << title
         << "</text>\n";
    // Five labels from zero to the top: 0, 625, 1250, 1875 and 2500 for a top of 2500. The 4
    // pixels set the text's middle, not its baseline, at the value.
    for (int tick = 0; tick <= 4; ++tick) {
      const double value = top_ * tick / 4;
      svg_ << "<text x='" << kLeft - 6 << "' y='" << y(value) + 4
           << "' font-size='11' text-anchor='end'>" << int(value) << "</text>\n";
    }
  }

  // Times outside the axis land on the frame's edge. With an end of 50 s, 25 s lies at 70 + 810 /
  // 2 = 475.
  double x(double seconds) const {
    return kLeft + (kWidth - kLeft - kRight) * std::clamp(seconds / end_s_, 0.0, 1.0);
  }
  // SVG counts downwards, hence the `1 -`. In the first panel with a top of 2500, a value of 2000
  // lies at 30 + 170 * 0.2 = 64. A value above the top is drawn on the upper edge.
  double y(double value) const {
    return y0_ + kPanelHeight * (1 - std::clamp(value / top_, 0.0, 1.0));
  }

  // `row` moves the label down by 14 pixels each, so curves that share a panel need different
  // rows.
  void line(const std::vector<Point>& points, const char* colour, const char* label, int row) {
    svg_ << "<polyline fill='none' stroke='" << colour << "' stroke-width='1.5' points='";
    for (const Point& point : points) svg_ << x(point.seconds) << ',' << y(point.value) << ' ';
    svg_ << "'/>\n<text x='" << kWidth - kRight - 4 << "' y='" << y0_ + 16 + 14 * row
         << "' font-size='11' text-anchor='end' fill='" << colour << "'>" << label << "</text>\n";
  }

  void dots(const std::vector<Point>& points, const char* colour) {
    for (const Point& point : points) {
      svg_ << "<circle cx='" << x(point.seconds) << "' cy='" << y(point.value) << "' r='1.2' fill='"
           << colour << "'/>\n";
    }
  }

 private:
  // Borrowed: the stream has to outlive the panel.
  std::ostringstream& svg_;
  int y0_;
  double end_s_;
  double top_;
};

}  // namespace

bool draw_squeeze(const SqueezeSeries& series, const std::filesystem::path& path) {
  const auto seconds = [&](int64_t time_us) { return double(time_us - series.start_us) / 1e6; };
  // Without samples the axis is 1 s long, since x() divides by it.
  const double end_s = series.links.empty() ? 1 : seconds(series.links.back().time_us);
  std::vector<Point> limit, offered, video, dropped, delay;
  // Two points at the same second make each change of the limit a vertical step instead of a
  // slope.
  limit = {{0, double(series.wide_kbps)},
           {seconds(series.squeeze_us), double(series.wide_kbps)},
           {seconds(series.squeeze_us), double(series.narrow_kbps)},
           {seconds(series.release_us), double(series.narrow_kbps)},
           {seconds(series.release_us), double(series.wide_kbps)},
           {end_s, double(series.wide_kbps)}};
  for (const LinkSample& sample : series.links) {
    const int64_t from = sample.time_us - 1'000'000;
    // The curves look back over 1 s, so they begin 1 s after the start. An earlier point would
    // count traffic from before it.
    if (from < series.start_us) continue;
    offered.push_back(
        {seconds(sample.time_us), offered_kbps(series.links, from, sample.time_us, false)});
    dropped.push_back(
        {seconds(sample.time_us), dropped_percent(series.links, from, sample.time_us)});
  }
  // A report from before start_us has negative seconds and ends up on the left edge.
  for (const RateSample& sample : series.sender.sent) {
    video.push_back({seconds(sample.time_us), double(sample.video_kbps)});
  }
  // 1 is the sender's uid, as run_squeeze() fills the series with the records of members 1 and 2.
  const auto arrived = series.receiver.pictures.find(1);
  if (arrived != series.receiver.pictures.end()) {
    const Window all{series.start_us, INT64_MAX};
    for (const ArrivedPicture& picture : arrived->second) {
      if (!picture.intact) continue;
      const auto pushed = series.sender.pushed_video_us.find(picture.number);
      if (pushed == series.sender.pushed_video_us.end() || pushed->second < all.from_us) continue;
      // Placed at the time of the push, not of the arrival: pushed 10 s after the start and called
      // back 180 ms later gives a dot at 10 s and 180 ms.
      delay.push_back({seconds(pushed->second), double(picture.time_us - pushed->second) / 1000});
    }
  }
  // The scale covers at least 200 ms, so that small variations on a quick link do not fill the
  // panel, and grows with the slowest picture.
  double top_delay = 200;
  for (const Point& point : delay) top_delay = std::max(top_delay, point.value);

  std::ostringstream svg;
  // 30 + 3 * (170 + 40) = 660 pixels. The gap under the last panel holds the labels of the time
  // axis.
  const int height = kTop + 3 * (kPanelHeight + kGap);
  svg << "<svg xmlns='http://www.w3.org/2000/svg' width='" << kWidth << "' height='" << height
      << "' font-family='sans-serif'>\n<rect width='100%' height='100%' fill='white'/>\n";
  // The 1.25 leaves room above the wide limit, so that an offered rate beyond it can be seen.
  Panel rate(svg, 0, end_s, series.wide_kbps * 1.25, "kbit/s");
  rate.line(limit, "#999", "link limit", 0);
  rate.line(offered, "#1f77b4", "offered by the sender (1 s)", 1);
  rate.line(video, "#ff7f0e", "video sent, as the sender reports it", 2);
  // The scale ends at 50 %; a greater loss is drawn on the upper edge.
  Panel loss(svg, 1, end_s, 50, "% of the sender's datagrams dropped by its links (1 s)");
  loss.line(dropped, "#d62728", "dropped", 0);
  Panel late(svg, 2, end_s, top_delay * 1.1, "ms from push to callback, each intact picture");
  late.dots(delay, "#2ca02c");
  // The panels share the scale of time, so these labels, placed by the last one, hold for all
  // three.
  for (int tick = 0; tick <= int(end_s); tick += 5) {
    svg << "<text x='" << late.x(tick) << "' y='" << height - 12
        << "' font-size='11' text-anchor='middle'>" << tick << " s</text>\n";
  }
  svg << "</svg>\n";
  std::ofstream file(path);
  file << svg.str();
  // False if the file could not be opened, since the failed state stays set through the write.
  return bool(file);
}

}  // namespace plax_bench
