/*
 * Draws a sample as one SVG string, to which each helper appends its elements. SVG paints in
 * document order, so the calls in MakeSvg decide what covers what: bands first, then waveform,
 * onsets, boundaries, midline and caption. One Scale built from the frame count places bands,
 * onsets and boundaries, while the waveform splits the same plot width into columns, so all of
 * them line up. The title and the main caption pass through XmlEscape, because they carry the
 * sample's name.
 */
#include "tools/cli/svg.h"

#include <algorithm>
#include <vector>

#include "tools/cli/cli.h"
#include "tools/cli/sample_file.h"

namespace qxcli {
namespace {

// Layout in SVG units: the plot spans x 40 to 1180 and y 70 to 330, with its middle at 200. The
// 1200 by 420 canvas is written out as text in MakeSvg, so a change of kWidth or kCaptionY has to
// be matched there.
constexpr double kWidth = 1200.0, kLeft = 40.0, kRight = 20.0;
constexpr double kTop = 70.0, kWaveHeight = 260.0, kCaptionY = 380.0;
constexpr double kPlotWidth = kWidth - kLeft - kRight;
constexpr double kMid = kTop + kWaveHeight / 2.0;
constexpr double kBottom = kTop + kWaveHeight;

// Frames to the plot's x.
struct Scale {
  // Plot units per frame. With 114000 frames it is 0.01, which puts frame 57000 at x = 610.
  double perFrame;
  double operator()(double frame) const { return kLeft + frame * perFrame; }
};

// Slices as alternating bands under everything else.
void AddSliceBands(std::string& svg, const quorlix::SliceMap& map, Scale xAt) {
  for (int i = 0; i < map.count(); ++i) {
    const double x0 = xAt(map.starts[static_cast<std::size_t>(i)]);
    const double x1 = xAt(map.ends[static_cast<std::size_t>(i)]);
    // A negative width is an error in SVG, so a slice that ends before it starts gets width 0.
    svg += "<rect class=\"slice\" x=\"" + Num("%.2f", x0) + "\" y=\"" + Num("%.1f", kTop) +
           "\" width=\"" + Num("%.2f", std::max(0.0, x1 - x0)) + "\" height=\"" +
           Num("%.1f", kWaveHeight) + "\" fill=\"" + (i % 2 ? "#eef2f7" : "#f7f9fc") + "\"/>\n";
  }
}

// Waveform: the min..max of the mono mix for each pixel column.
void AddWaveform(std::string& svg, const quorlix::Sample& sample) {
  // One path holds a vertical stroke per column, as "M x y0 V y1". An empty sample leaves the path
  // data empty, which draws nothing.
  const std::size_t frames = sample.frames();
  svg += "<path class=\"waveform\" fill=\"none\" stroke=\"#2d4f7c\" stroke-width=\"1\" d=\"";
  const int columns = static_cast<int>(kPlotWidth);
  for (int c = 0; c < columns && frames > 0; ++c) {
    // Column c covers frames a up to but not including b. With fewer frames than columns a and b
    // could coincide, so b is at least a + 1 and neighbouring columns repeat a frame: with 570
    // frames, column 3 reads frame 1 alone.
    const std::size_t a = static_cast<std::size_t>(static_cast<double>(c) / columns * frames);
    const std::size_t b =
        std::max(a + 1, static_cast<std::size_t>(static_cast<double>(c + 1) / columns * frames));
    // Starting from zero makes each stroke touch the midline, even where all the column's samples
    // have the same sign.
    float lo = 0.0f, hi = 0.0f;
    for (std::size_t f = a; f < b && f < frames; ++f) {
      const float v = 0.5f * (sample.left[f] + sample.right[f]);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    // Half a unit in, so that a stroke of width 1 fills its column exactly.
    const double x = kLeft + c + 0.5;
    // SVG's y grows downwards, so the maximum gives the smaller y: a peak of 0.5 lands at 200 - 65
    // = 135. The clamp keeps samples beyond full scale inside the plot.
    const double y0 = kMid - std::clamp(static_cast<double>(hi), -1.0, 1.0) * kWaveHeight / 2.0;
    double y1 = kMid - std::clamp(static_cast<double>(lo), -1.0, 1.0) * kWaveHeight / 2.0;
    // Silence would give a stroke of no length, which is not drawn; half a unit keeps a visible
    // line.
    if (y1 - y0 < 0.5) y1 = y0 + 0.5;
    svg += 'M';
    svg += Num("%.1f", x);
    svg += ' ';
    svg += Num("%.1f", y0);
    svg += 'V';
    svg += Num("%.1f", y1);
  }
  svg += "\"/>\n";
}

// Onsets: a marker rising from the bottom edge, as tall as its strength.
void AddOnsets(std::string& svg, const quorlix::Sample& sample, Scale xAt) {
  // Heights are relative to this sample's strongest onset, from 8 units up to 60. With a strongest
  // of 0.8, an onset of 0.4 is 8 + 26 = 34 high. If no strength is above zero, markers get the
  // minimum height and nothing is divided by zero.
  float strongest = 0.0f;
  for (float s : sample.onsetStrengths) strongest = std::max(strongest, s);
  for (std::size_t j = 0; j < sample.onsets.size(); ++j) {
    // The strengths may be fewer than the onsets; the onsets left over count as strength 0.
    const float strength = j < sample.onsetStrengths.size() ? sample.onsetStrengths[j] : 0.0f;
    const double h = strongest > 0.0f ? 8.0 + 52.0 * strength / strongest : 8.0;
    const double x = xAt(sample.onsets[j]);
    svg += "<line class=\"onset\" data-strength=\"" + Num("%.4g", strength) + "\" x1=\"" +
           Num("%.2f", x) + "\" y1=\"" + Num("%.1f", kBottom) + "\" x2=\"" + Num("%.2f", x) +
           "\" y2=\"" + Num("%.1f", kBottom - h) +
           "\" stroke=\"#e07b00\" stroke-width=\"2\" opacity=\"0.8\"/>\n";
  }
}

// Labels sit at their slice's centre unless that would overlap the label
// before; then they move right just enough (and back left from the end),
// so up to 128 labels stay apart.
std::vector<double> LabelPositions(const quorlix::SliceMap& map, Scale xAt, double gap) {
  // Two passes. The first goes rightwards and pushes each label at least gap past the one before;
  // the second goes leftwards from the plot's right edge and pulls back what ran over. With gap
  // 20, centres 1150, 1160, 1170 become 1150, 1170, 1190, then 1130, 1150, 1170. No left limit is
  // applied, so the labels must fit the plot in total: 128 upright ones need about 958 of its 1140
  // units.
  const int count = map.count();
  std::vector<double> labelX(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const double centre = xAt((static_cast<double>(map.starts[static_cast<std::size_t>(i)]) +
                               map.ends[static_cast<std::size_t>(i)]) /
                              2.0);
    labelX[static_cast<std::size_t>(i)] =
        i > 0 ? std::max(centre, labelX[static_cast<std::size_t>(i - 1)] + gap) : centre;
  }
  for (int i = count - 1; i >= 0; --i) {
    const double limit = i == count - 1 ? kLeft + kPlotWidth - gap / 2.0
                                        : labelX[static_cast<std::size_t>(i + 1)] - gap;
    labelX[static_cast<std::size_t>(i)] = std::min(labelX[static_cast<std::size_t>(i)], limit);
  }
  return labelX;
}

// Boundaries with the slice number and the key that plays the slice. Many
// labels stand upright.
void AddBoundaries(std::string& svg, const Drawing& d, Scale xAt) {
  const int count = d.map.count();
  const bool upright = count > 24;
  // The font shrinks as slices grow in number: upright labels get 9 at 25 slices and about 7.1 at
  // 128. std::max(count, 1) avoids dividing by zero for an empty map.
  const double font = upright ? std::clamp(kPlotWidth / std::max(count, 1) * 0.8, 5.0, 9.0)
                              : std::clamp(kPlotWidth / std::max(count, 1) * 0.3, 7.0, 12.0);
  // The gap follows the direction of the text: upright labels need little more than a line's
  // height, horizontal ones room for several characters.
  const std::vector<double> labelX = LabelPositions(d.map, xAt, upright ? font * 1.05 : font * 2.4);
  for (int i = 0; i < count; ++i) {
    const double start = d.map.starts[static_cast<std::size_t>(i)];
    const double x = xAt(start);
    const double lx = labelX[static_cast<std::size_t>(i)];
    // Slices past the last MIDI key show "-": with base note 120 the ninth slice would need key
    // 128.
    const int key = KeyFor(d.basenote, i);
    const std::string keyText = key >= 0 ? NoteName(key) : std::string("-");
    // The line stands at the true start even where its label was moved aside. data-slice counts
    // from 1, as the printed numbers do.
    svg += "<line class=\"boundary\" data-slice=\"" + std::to_string(i + 1) + "\" data-frame=\"" +
           Num("%.0f", start) + "\" x1=\"" + Num("%.2f", x) + "\" y1=\"" +
           Num("%.1f", kTop - 30.0) + "\" x2=\"" + Num("%.2f", x) + "\" y2=\"" +
           Num("%.1f", kBottom) + "\" stroke=\"#b02a2a\" stroke-width=\"1\"/>\n";
    if (upright) {
      // Read from below: the number at the top, the key under it.
      const auto place = [&](double y) {
        // The text turns about its own anchor, so x and y still say where it begins, and it runs
        // upwards from there. The shift by 0.35 of the font size roughly centres the turned glyphs
        // on lx.
        return "x=\"" + Num("%.2f", lx + font * 0.35) + "\" y=\"" + Num("%.1f", y) +
               "\" transform=\"rotate(-90 " + Num("%.2f", lx + font * 0.35) + " " + Num("%.1f", y) +
               ")\"";
      };
      svg += "<text class=\"slice-number\" " + place(kTop - 47.0) + " font-size=\"" +
             Num("%.1f", font) + "\" text-anchor=\"start\" fill=\"#333\">" + std::to_string(i + 1) +
             "</text>\n";
      svg += "<text class=\"slice-key\" " + place(kTop - 2.0) + " font-size=\"" +
             Num("%.1f", font) + "\" text-anchor=\"start\" fill=\"#777\">" + keyText + "</text>\n";
    } else {
      svg += "<text class=\"slice-number\" x=\"" + Num("%.2f", lx) + "\" y=\"" +
             Num("%.1f", kTop - 16.0) + "\" font-size=\"" + Num("%.1f", font) +
             "\" text-anchor=\"middle\" fill=\"#333\">" + std::to_string(i + 1) + "</text>\n";
      svg += "<text class=\"slice-key\" x=\"" + Num("%.2f", lx) + "\" y=\"" +
             Num("%.1f", kTop - 4.0) + "\" font-size=\"" + Num("%.1f", font * 0.85) +
             "\" text-anchor=\"middle\" fill=\"#777\">" + keyText + "</text>\n";
    }
  }
}

// The sample, its slicing, tempo and key, and how to read the picture.
void AddCaption(std::string& svg, const Drawing& d) {
  const double seconds = d.sample.sampleRate > 0 ? d.sample.frames() / d.sample.sampleRate : 0.0;
  // The first tempo is the slice map's, the one in brackets the sample's own, with "none" when
  // that is not above zero.
  std::string caption =
      d.sample.name + "  |  " + d.modeLabel + ", " + Plural(d.map.count(), "slice") +
      "  |  tempo " + Num("%.1f", d.map.tempo) + " BPM (detected " +
      (d.sample.tempo > 0.0f ? Num("%.1f", d.sample.tempo) : std::string("none")) + ")  |  key " +
      KeyName(d.sample) + "  |  " + Num("%.0f", d.sample.sampleRate) + " Hz, " +
      Num("%.2f", seconds) + " s";
  svg += "<text class=\"caption\" x=\"" + Num("%.1f", kLeft) + "\" y=\"" + Num("%.1f", kCaptionY) +
         "\" font-size=\"15\" fill=\"#222\">" + XmlEscape(caption) + "</text>\n";
  svg += "<text x=\"" + Num("%.1f", kLeft) + "\" y=\"" + Num("%.1f", kCaptionY + 22.0) +
         "\" font-size=\"11\" fill=\"#666\">Numbers: slices. Under them: the key that plays each "
         "slice in bank A "
         "(base note " +
         NoteName(d.basenote) + "). Orange: detected onsets, height = strength.</text>\n";
}

}  // namespace

std::string MakeSvg(const Drawing& d) {
  const std::size_t frames = d.sample.frames();
  // An empty sample gets scale 0, which puts every position at the left edge instead of dividing
  // by zero.
  const Scale xAt{frames > 0 ? kPlotWidth / static_cast<double>(frames) : 0.0};

  std::string svg;
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg +=
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1200\" height=\"420\" viewBox=\"0 0 1200 "
      "420\" "
      "font-family=\"sans-serif\">\n";
  svg += "<title>" + XmlEscape(d.sample.name) + " slice map</title>\n";
  svg += "<rect x=\"0\" y=\"0\" width=\"1200\" height=\"420\" fill=\"#fbfbf8\"/>\n";
  AddSliceBands(svg, d.map, xAt);
  AddWaveform(svg, d.sample);
  AddOnsets(svg, d.sample, xAt);
  AddBoundaries(svg, d, xAt);
  // Drawn after the waveform, so the midline stays visible across it.
  svg += "<line x1=\"" + Num("%.1f", kLeft) + "\" y1=\"" + Num("%.1f", kMid) + "\" x2=\"" +
         Num("%.1f", kLeft + kPlotWidth) + "\" y2=\"" + Num("%.1f", kMid) +
         "\" stroke=\"#999\" stroke-width=\"0.5\"/>\n";
  AddCaption(svg, d);
  svg += "</svg>\n";
  return svg;
}

}  // namespace qxcli
