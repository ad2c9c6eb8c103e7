// hb.exe run on generated WebM files; its MP4s checked by decoding them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "test_files.hpp"
#include "test_folder.hpp"
#include "child_process.hpp"
#include "process_checks.hpp"
#include "media_probe.hpp"
#include "mp4_durations.hpp"
#include "colour_probe.hpp"
#include "shape_probe.hpp"
#include "system_paths.hpp"
#include "test_text.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::native;

fs::path built(const char* file_name) { return fs::path(*executable_path()).parent_path() / file_name; }
const fs::path media = QUORVEL_TEST_MEDIA;

using testing::read_file;

using testing::listing;

class converter_test : public ::testing::Test {
 protected:

  testing::finished_process convert(const std::vector<std::string>& arguments) {
    std::vector<native_string> native_arguments;
    for (const auto& argument : arguments) native_arguments.push_back(native(argument));
    return testing::run_captured(built("hb.exe"), native_arguments, {folder_, scratch_.capture()});
  }

  testing::test_folder scratch_{"quorvel converter"};
  const fs::path& folder_ = scratch_.path();
};

struct input_kind {
  const char* file;
  bool video;
  bool audio;
  bool copied;                 // H.264 taken as it is
  const char* note = nullptr;  // what stderr says about a damaged input
  int width = 160, height = 120;
  // FFmpeg's own decoder shows the input's pictures out of order (its
  // depth undeclared): its stamps are what the pictures must keep.
  bool stamped = false;
  // Its pictures change shape midway (read_shapes): each keeps its own.
  bool shapes = false;
};

void PrintTo(const input_kind& kind, std::ostream* out) { *out << kind.file; }

// Where a file's first picture or sound is, on its own clock.
double common_start(const testing::media_facts& facts) {
  double start = 1e9;
  for (const auto& track : {facts.video, facts.audio}) {
    if (track && !track->frame_seconds.empty()) start = std::min(start, track->frame_seconds.front());
  }
  return start;
}

double ends_at(const testing::stream_facts& track) { return track.frame_seconds.front() + track.end_seconds; }

double aspect(const testing::pixel_box& box) { return static_cast<double>(box.width) / box.height; }

// A picture whose shape differs from the output's stands in it whole, its
// shape kept, as large as fits and centred, the rest black.
void expect_each_shape_kept(const fs::path& input, const fs::path& output) {
  const auto before = testing::read_shapes(input);
  const auto after = testing::read_shapes(output);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    const auto& shown = after[i];
    const auto& c = shown.content;
    const std::string at = "picture " + std::to_string(i) + " (" + std::to_string(before[i].width) + "x" +
                           std::to_string(before[i].height) + " in the input)";
    EXPECT_NEAR(aspect(shown.square), 1, 0.02) << at << ": the square is " << shown.square.width << "x"
                                               << shown.square.height;
    EXPECT_NEAR(aspect(c) / aspect(before[i].content), 1, 0.02) << at << ": shown " << c.width << "x" << c.height;
    EXPECT_TRUE(shown.corners) << at << ": a corner is cut off";
    if (shown.bars >= 0) {
      EXPECT_NEAR(shown.bars, 16, 2) << at << ": bars not black (limited range)";
    }
    EXPECT_TRUE(c.width >= shown.width - 2 || c.height >= shown.height - 2) << at << ": not as large as fits";
    EXPECT_LE(std::abs(c.x - (shown.width - c.x - c.width)), 4) << at << ": not centred across";
    EXPECT_LE(std::abs(c.y - (shown.height - c.y - c.height)), 4) << at << ": not centred up and down";
  }
}

class converts_each_input_kind : public converter_test, public ::testing::WithParamInterface<input_kind> {};

TEST_P(converts_each_input_kind, into_an_mp4_that_plays_everywhere) {
  const auto& kind = GetParam();
  const fs::path input = media / kind.file;
  const fs::path output = folder_ / "out.mp4";
  const std::string before = read_file(input);

  const auto finished = convert({"-i", input.string(), "-o", output.string()});

  ASSERT_EQ(finished.status, 0) << finished.err;
  EXPECT_EQ(finished.out, "");
  if (kind.note != nullptr) {
    EXPECT_NE(finished.err.find(kind.file), std::string::npos) << finished.err;
    EXPECT_NE(finished.err.find(kind.note), std::string::npos) << finished.err;
    EXPECT_EQ(std::count(finished.err.begin(), finished.err.end(), '\n'), 1) << finished.err;
  } else {
    EXPECT_EQ(finished.err, "");
  }
  EXPECT_EQ(read_file(input), before) << "the input is never changed";
  EXPECT_EQ(listing(folder_), std::vector<fs::path>{"out.mp4"}) << "no temporary file is left";
  EXPECT_TRUE(testing::index_before_media(output));

  const auto source = testing::probe_media(input);
  const auto result = testing::probe_media(output);
  ASSERT_EQ(result.video.has_value(), kind.video);
  ASSERT_EQ(result.audio.has_value(), kind.audio);
  if (kind.video) {
    const auto& video = *result.video;
    EXPECT_EQ(video.codec, "h264");
    EXPECT_EQ(video.pixel_format, "yuv420p");
    EXPECT_EQ(video.width, kind.width);
    EXPECT_EQ(video.height, kind.height);
    EXPECT_TRUE(video.profile == "High" || video.profile == "Main" || video.profile == "Constrained Baseline" ||
                video.profile == "Baseline")
        << video.profile;
    if (!kind.copied) {
      EXPECT_EQ(video.color_range, "tv");
      EXPECT_LE(video.level, kind.width * kind.height <= 240 * 180 ? 21 : 30) << "a small picture needs no high level";
    }
    // Every picture is there once, at its own time on the file's clock, in
    // its own shape; the first is shown from the start. The clock may start
    // a few milliseconds off the first picture or sound FFmpeg decodes (a
    // sound codec's first packet may decode to nothing): all move together.
    const double origin = common_start(source);
    const auto& expected = kind.stamped ? source.video->packet_seconds : source.video->frame_seconds;
    ASSERT_EQ(video.frame_seconds.size(), expected.size());
    EXPECT_NEAR(video.frame_seconds.front(), 0, 0.001);
    const double shift = video.frame_seconds.size() > 1 ? video.frame_seconds[1] - (expected[1] - origin) : 0;
    EXPECT_LE(std::abs(shift), 0.01);
    for (std::size_t i = 1; i < video.frame_seconds.size(); ++i) {
      EXPECT_NEAR(video.frame_seconds[i], expected[i] - origin + shift, 0.0015) << "picture " << i;
    }
    EXPECT_NEAR(video.display_aspect / source.video->display_aspect, 1, 0.01);
    const double frame = 1.0 / 10;  // the longest frame of any input
    EXPECT_NEAR(ends_at(video), ends_at(*source.video) - origin + shift, frame) << "the last picture lasts as long";
  }
  if (kind.shapes) expect_each_shape_kept(input, output);
  if (kind.audio) {
    EXPECT_EQ(result.audio->codec, "aac");
    EXPECT_EQ(result.audio->profile, "LC");
    EXPECT_NEAR(ends_at(*result.audio), ends_at(*source.audio) - common_start(source), 0.05);
    EXPECT_EQ(result.audio->packet_gaps, 0) << "players play audio frames back to back";
    EXPECT_LE(result.audio->peak, 1.0) << "the mix to stereo clips";
  }
}

INSTANTIATE_TEST_SUITE_P(
    table, converts_each_input_kind,
    ::testing::Values(input_kind{"vp8_opus.webm", true, true, false},
                      input_kind{"vp9_opus.webm", true, true, false},
                      input_kind{"vp9_10bit.webm", true, true, false},
                      input_kind{"av1_opus.webm", true, true, false},
                      input_kind{"vp8_vorbis.webm", true, true, false},
                      input_kind{"h264_in_webm.webm", true, true, true},
                      input_kind{"h264_bframes.mkv", true, true, true},
                      input_kind{"h264_bframes.webm", true, true, true},
                      input_kind{"h264_bframes_mkvmerge.mkv", true, true, true},
                      input_kind{"anamorphic.webm", true, true, false, nullptr, 212, 120},
                      input_kind{"h264_anamorphic.mkv", true, false, false, nullptr, 212, 120},
                      input_kind{"h264_late_bframes.mkv", true, false, true, nullptr, 160, 120, true},
                      input_kind{"h264_no_keyframe_first.mkv", true, true, true, "first 5 pictures were skipped"},
                      input_kind{"surround.webm", true, true, false},
                      input_kind{"audio_only.webm", false, true, false},
                      input_kind{"video_only.webm", true, false, false},
                      input_kind{"odd_size.webm", true, true, false},
                      input_kind{"full_range.webm", true, true, false},
                      input_kind{"alpha.webm", true, false, false},
                      input_kind{"resolution_change.webm", true, false, false},
                      input_kind{"aspect_change_vp8.webm", true, true, false, nullptr, 640, 360, false, true},
                      input_kind{"aspect_change_vp9.webm", true, true, false, nullptr, 640, 360, false, true},
                      input_kind{"h264_aspect_change.webm", true, true, true, nullptr, 640, 360, false, true},
                      input_kind{"recorder_vfr.webm", true, true, false},
                      input_kind{"no_keyframe_first.webm", true, true, false, "first 5 pictures were skipped"},
                      input_kind{"cut_short.webm", true, true, false, "converted up to the last complete frame"}),
    [](const ::testing::TestParamInfo<input_kind>& info) {
      const fs::path file = info.param.file;
      const std::string type = file.extension().string().substr(1);
      return file.stem().string() + (type == "webm" ? "" : "_" + type);
    });

// Each input has a one-frame white flash and a 50 ms beep at every whole
// second, and one quirk that could put picture and sound out of step.
struct timing_case {
  const char* file;
  // The flash and beep of each second start together, over a quiet tone
  // that runs from the first sound to the end.
  bool lesson = false;
  // The file's clock starts over midway: its parts are joined.
  bool joined = false;
  bool sound = true;
  // Sound far off its stamps' rate settles within this many seconds.
  double settles = 0;
  // The input's sound has holes of up to this many seconds.
  double holes = 0;
  // One picture's stamp is damaged: it is shown between its neighbours.
  bool repaired = false;
};

void PrintTo(const timing_case& c, std::ostream* out) { *out << c.file; }

class keeps_pictures_and_sound_in_step : public converter_test, public ::testing::WithParamInterface<timing_case> {};

std::vector<double> after(const std::vector<double>& times, double origin) {
  std::vector<double> relative;
  for (double time : times) relative.push_back(time - origin);
  return relative;
}

void expect_near_each(const std::vector<double>& actual, const std::vector<double>& expected, double tolerance,
                      const char* what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " " << i << " at " << expected[i] << " s";
  }
}

TEST_P(keeps_pictures_and_sound_in_step, every_picture_flash_and_beep_where_it_belongs) {
  const auto& c = GetParam();
  const fs::path input = media / c.file;
  const fs::path output = folder_ / "out.mp4";
  const auto finished = convert({"-i", input.string(), "-o", output.string()});
  ASSERT_EQ(finished.status, 0) << finished.err;

  const auto source = testing::probe_media(input);
  const auto result = testing::probe_media(output);
  ASSERT_TRUE(result.video);
  ASSERT_EQ(result.audio.has_value(), c.sound);
  ASSERT_GE(source.video->flash_seconds.size(), 2u);
  // A player that seeks by decode time must find each keyframe near its own
  // time, also after a pause.
  EXPECT_LE(result.video->keyframe_decode_lead, 0.25);
  // Both tracks start at zero for real: some players skip a hole at the
  // start of a track (or an edit list's empty stretch) and play on early.
  EXPECT_NEAR(result.video->frame_seconds.front(), 0, 0.001);
  if (c.sound) {
    ASSERT_GE(source.audio->onset_seconds.size(), 2u);
    EXPECT_LE(result.audio->frame_seconds.front(), 0.001);
    EXPECT_EQ(result.audio->packet_gaps, 0) << "players play audio frames back to back";
  }

  if (c.joined) {
    // One unbroken run of pictures, every 40 ms (where the parts join, at
    // most a sound frame more), and sound as long.
    const auto& pictures = result.video->frame_seconds;
    ASSERT_EQ(pictures.size(), source.video->frame_seconds.size());
    for (std::size_t i = 1; i < pictures.size(); ++i) {
      EXPECT_GE(pictures[i] - pictures[i - 1], 0.0395) << "picture " << i;
      EXPECT_LE(pictures[i] - pictures[i - 1], 0.0615) << "picture " << i;
    }
    EXPECT_NEAR(ends_at(*result.audio), ends_at(*result.video), 0.05);
    EXPECT_NE(finished.err.find("clock jumps 1 time"), std::string::npos) << finished.err;
  } else {
    // On the file's own clock, from its first picture or sound; the first
    // picture is shown from the start.
    const double origin = common_start(source);
    const auto& pictures = result.video->frame_seconds;
    if (!c.repaired) {
      expect_near_each(after({pictures.begin() + 1, pictures.end()}, 0),
                       after({source.video->frame_seconds.begin() + 1, source.video->frame_seconds.end()}, origin),
                       0.002, "picture");
    } else {
      ASSERT_EQ(pictures.size(), source.video->frame_seconds.size()) << "every picture kept";
      // The first is shown from the start.
      for (std::size_t i = 2; i < pictures.size(); ++i) {
        EXPECT_NEAR(pictures[i] - pictures[i - 1], 0.04, 0.002) << "picture " << i << " in its place";
      }
    }
    expect_near_each(result.video->flash_seconds, after(source.video->flash_seconds, origin), 0.002, "flash");
    // As long as the input: a still picture is held however long it stands.
    EXPECT_NEAR(ends_at(*result.video), ends_at(*source.video) - origin, 0.05) << "the length";
    if (c.sound && !c.lesson) {
      expect_near_each(result.audio->onset_seconds, after(source.audio->onset_seconds, origin), 0.025, "beep");
    }
  }
  if (c.lesson) {
    // Every beep with its flash, from start to end; the stamps in the input
    // drift or jitter, so the flashes are what the sound must follow.
    std::vector<double> flashes_with_sound;
    for (double flash : result.video->flash_seconds) {
      if (!result.audio->onset_seconds.empty() && flash > result.audio->onset_seconds.front() - 0.5) {
        flashes_with_sound.push_back(flash);
      }
    }
    const auto& onsets = result.audio->onset_seconds;
    ASSERT_EQ(onsets.size(), flashes_with_sound.size());
    for (std::size_t i = 0; i < onsets.size(); ++i) {
      if (flashes_with_sound[i] >= c.settles) {
        EXPECT_NEAR(onsets[i], flashes_with_sound[i], c.settles > 0 ? 0.03 : 0.025) << "beep against its flash " << i;
      }
    }
    // Where the input's sound has a hole, pieces missing, it starts.
    const auto& pieces = source.audio->frame_seconds;
    std::vector<double> holes;
    for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
      const double step = pieces[i] - pieces[i - 1];
      if (pieces[i + 1] - pieces[i] > 1.5 * step) holes.push_back(pieces[i] + step - common_start(source));
    }
    for (const auto& [from, seconds] : result.audio->silences) {
      EXPECT_LE(seconds, c.holes) << "silence put into continuous sound at " << from << " s";
      // Filled where the hole is, not some pieces after it.
      const auto nearest = std::min_element(holes.begin(), holes.end(), [from = from](double a, double b) {
        return std::abs(a - from) < std::abs(b - from);
      });
      if (nearest != holes.end()) {
        EXPECT_NEAR(from, *nearest, 0.01) << "silence for the hole at " << *nearest << " s";
      }
    }
    // Nothing cut either: once the first seconds have shown how the stamps
    // go, the beeps stay a second apart (stretching moves them by far less).
    for (std::size_t i = 1; !c.joined && i < onsets.size(); ++i) {
      if (onsets[i - 1] - onsets.front() >= std::max(5.0, c.settles)) {
        EXPECT_NEAR(onsets[i] - onsets[i - 1], 1, 0.005) << "beep " << i;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(quirks, keeps_pictures_and_sound_in_step,
                         ::testing::Values(timing_case{"av_audio_hole.webm"},
                                           timing_case{"av_late_audio.webm"}, timing_case{"av_late_video.webm"},
                                           timing_case{"av_bframes.mkv"}, timing_case{"av_bframes_mkvmerge.mkv"},
                                           timing_case{"av_drift_fast.mkv", true}, timing_case{"av_drift_slow.mkv", true},
                                           timing_case{"av_jitter.mkv", true}, timing_case{"av_late_audio_61s.webm", true},
                                           timing_case{"av_clock_reset.webm", true, true},
                                           timing_case{"av_clock_reset_sound_ahead.webm", true, true},
                                           timing_case{"av_pause.webm"},
                                           timing_case{"still_screen.webm", false, false, false},
                                           timing_case{"h264_still_screen.mkv", false, false, false},
                                           timing_case{"av_lone_slide.webm"},
                                           timing_case{"av_drift_fast_1_5.mkv", true, false, true, 10},
                                           timing_case{"av_drift_slow_1_5.mkv", true, false, true, 10},
                                           timing_case{"av_drift_mislabelled.mkv", true, false, true, 10},
                                           timing_case{"av_dropouts.webm", true, false, true, 10, 0.045},
                                           // What the decoder lost is silence, and the sound after it keeps its time.
                                           timing_case{"av_sound_undecodable.mkv", true, false, true, 0, 0.8},
                                           timing_case{"av_one_late_packet.mkv", true},
                                           timing_case{"av_step_back_300ms.mkv", true},
                                           timing_case{"av_step_back_3s.mkv", true},
                                           timing_case{"av_sound_ahead.webm", true},
                                           timing_case{"av_picture_late.mkv", true, false, true, 0, 0, true},
                                           timing_case{"av_sound_packet_late.mkv", true},
                                           timing_case{"av_sound_lost_first_second.webm", true, false, true, 0, 0.061}),
                         [](const ::testing::TestParamInfo<timing_case>& info) {
                           return fs::path(info.param.file).stem().string();
                         });

// Bands of black, near-black, mid-grey, near-white, white and orange, each
// side of the conversion read by its own range and matrix: players show
// what the input holds, shadows and highlights neither crushed nor clipped.
struct colour_case {
  const char* file;
  const char* matrix;             // the output's tag
  bool copied = false;            // H.264 taken as it is keeps its own range
  bool by_container = false;      // only the container says how to read the input
};

void PrintTo(const colour_case& c, std::ostream* out) { *out << c.file; }

class keeps_colours : public converter_test, public ::testing::WithParamInterface<colour_case> {};

TEST_P(keeps_colours, black_white_grey_and_hue_read_as_in_the_input) {
  const auto& c = GetParam();
  const fs::path input = media / c.file;
  const fs::path output = folder_ / "out.mp4";
  const auto finished = convert({"-i", input.string(), "-o", output.string()});
  ASSERT_EQ(finished.status, 0) << finished.err;

  const auto source = testing::read_colours(input, 6, c.by_container);
  const auto result = testing::read_colours(output, 6, false);
  // The MP4's colour box and the H.264 stream say the same.
  EXPECT_EQ(result.track_range, result.picture_range);
  EXPECT_EQ(result.track_matrix, result.picture_matrix);
  EXPECT_EQ(result.picture_range, c.copied ? "pc" : "tv");
  EXPECT_EQ(result.picture_matrix, c.matrix);

  const char* const names[] = {"black", "near-black", "grey", "near-white", "white", "orange"};
  for (std::size_t band = 0; band < 6; ++band) {
    for (std::size_t channel = 0; channel < 3; ++channel) {
      const double level = result.bands[band][channel];
      const double wanted = source.bands[band][channel];
      const std::string where = std::string(names[band]) + ", channel " + std::to_string(channel);
      if (band == 0) {
        EXPECT_LE(level, 2) << where;
      } else if (band == 4) {
        EXPECT_GE(level, 253) << where;
      }
      // A matrix read wrongly moves the orange by 14 levels or more.
      const double tolerance = band == 5 ? 6 : 2;
      EXPECT_NEAR(level, wanted, tolerance) << where;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(table, keeps_colours,
                         ::testing::Values(colour_case{"colour_vp9_full.webm", "bt709"},
                                           colour_case{"colour_vp8_full.webm", "bt709", false, true},
                                           colour_case{"colour_vp9_limited.webm", "smpte170m"},
                                           colour_case{"colour_h264_full.mkv", "bt709", true}),
                         [](const ::testing::TestParamInfo<colour_case>& info) {
                           return fs::path(info.param.file).stem().string();
                         });

// Sound as browsers record a microphone: the channels and the bit rate that
// fit it.
struct sound_case {
  const char* file;
  int channels;
  int kbps;  // 0: not judged (silence takes fewer bits)
};

void PrintTo(const sound_case& c, std::ostream* out) { *out << c.file; }

class fits_the_sound : public converter_test, public ::testing::WithParamInterface<sound_case> {};

TEST_P(fits_the_sound, with_its_channels_at_their_bit_rate) {
  const auto& sound = GetParam();
  const fs::path input = media / sound.file;
  const fs::path output = folder_ / "out.mp4";
  const auto finished = convert({"-i", input.string(), "-o", output.string()});
  ASSERT_EQ(finished.status, 0) << finished.err;

  const auto source = testing::probe_media(input);
  const auto result = testing::probe_media(output);
  ASSERT_TRUE(result.audio);
  EXPECT_EQ(result.audio->channels, sound.channels);
  if (sound.kbps > 0) {
    EXPECT_NEAR(static_cast<double>(result.audio->bit_rate) / 1000, sound.kbps, sound.kbps * 0.1);
  }
  EXPECT_NEAR(result.audio->peak / source.audio->peak, 1, 0.15) << "as loud as before";
  EXPECT_NEAR(ends_at(*result.audio), ends_at(*source.audio) - common_start(source), 0.05);
}

INSTANTIATE_TEST_SUITE_P(channels, fits_the_sound,
                         ::testing::Values(sound_case{"sound_mono.webm", 1, 96},
                                           sound_case{"sound_same_stereo.webm", 1, 96},
                                           sound_case{"sound_real_stereo.webm", 2, 128},
                                           sound_case{"sound_quiet_then_stereo.webm", 2, 0},
                                           sound_case{"surround.webm", 2, 0}),
                         [](const ::testing::TestParamInfo<sound_case>& info) {
                           return fs::path(info.param.file).stem().string();
                         });

TEST_F(converter_test, keyframes_come_every_ten_seconds_however_few_the_pictures) {
  // Ten pictures in the first third of a second, then one every 3 s: counted
  // in pictures at the starting rate, the next keyframe would be minutes away.
  const fs::path input = media / "sparse_pictures.webm";
  const fs::path output = folder_ / "out.mp4";
  ASSERT_EQ(convert({"-i", input.string(), "-o", output.string()}).status, 0);

  const auto result = testing::probe_media(output);
  ASSERT_TRUE(result.video);
  const auto& keyframes = result.video->keyframe_seconds;
  ASSERT_FALSE(keyframes.empty());
  EXPECT_NEAR(keyframes.front(), 0, 0.001);
  std::vector<double> ends = keyframes;
  ends.push_back(result.video->packet_seconds.back());
  for (std::size_t i = 1; i < ends.size(); ++i) {
    EXPECT_LE(ends[i] - ends[i - 1], 10 + 3 + 0.01) << "no picture is more than one step past 10 s from a keyframe";
  }
  EXPECT_EQ(result.video->frame_seconds.size(), testing::probe_media(input).video->frame_seconds.size());
}

TEST_F(converter_test, few_or_mostly_still_pictures_look_back_further_unless_chosen) {
  // x264 writes its settings into the stream: the count of pictures it may
  // refer to and the quality are what ours adds to a preset.
  const struct {
    const char* file;
    std::vector<std::string> options;
    const char* references;
    const char* quality;
  } cases[] = {
      {"sparse_pictures.webm", {}, " ref=4 ", " crf=23.5"},
      {"sparse_pictures.webm", {"--preset", "veryfast"}, " ref=4 ", " crf=23.5"},
      {"sparse_pictures.webm", {"--crf", "20"}, " ref=4 ", " crf=20.0"},
      {"vp8_opus.webm", {}, " ref=1 ", " crf=23.0"},  // a camera's steady 30 a second
      {"inset_page.webm", {}, " ref=4 ", " crf=23.0"},  // 30 a second, all but the inset still
      {"inset_page.webm", {"--preset", "faster"}, " ref=2 ", " crf=23.0"},
      {"inset_page.webm", {"--crf", "20"}, " ref=4 ", " crf=20.0"},
      {"sparse_pictures.webm", {"--preset", "ultrafast"}, " ref=1 ", " crf=23.5"},
      {"sparse_pictures.webm", {"--preset", "medium"}, " ref=3 ", " crf=23.5"},
  };
  for (const auto& row : cases) {
    const fs::path output = folder_ / "out.mp4";
    std::vector<std::string> arguments = {"-i", (media / row.file).string(), "-o", output.string()};
    arguments.insert(arguments.end(), row.options.begin(), row.options.end());
    ASSERT_EQ(convert(arguments).status, 0);
    const std::string bytes = read_file(output);
    const std::string chosen = row.options.empty() ? "" : " " + row.options.back();
    EXPECT_NE(bytes.find(row.references), std::string::npos) << row.file << chosen << " should write" << row.references;
    EXPECT_NE(bytes.find(row.quality), std::string::npos) << row.file << chosen << " should write" << row.quality;
  }
}

TEST_F(converter_test, a_stored_duration_of_hours_does_not_lengthen_the_mp4) {
  // The damaged stamp itself is taken where the pictures were.
  for (const char* file : {"hours_long_duration.mkv", "h264_hours_long_duration.mkv"}) {
    const fs::path output = folder_ / "out.mp4";
    const auto finished = convert({"-i", (media / file).string(), "-o", output.string()});
    ASSERT_EQ(finished.status, 0) << finished.err;
    EXPECT_NE(finished.err.find("1 time is damaged"), std::string::npos) << finished.err;
    const auto result = testing::probe_media(output);
    ASSERT_TRUE(result.video && result.audio);
    EXPECT_EQ(result.video->frame_seconds.size(), 50u) << file;
    EXPECT_NEAR(result.seconds, 2, 0.05) << file;
    EXPECT_NEAR(ends_at(*result.video), 2, 0.05) << file;
  }
}

TEST_F(converter_test, sound_whose_clock_steps_back_alone_is_joined_with_nothing_cut) {
  // From 2.5 s the sound is stamped 0.2 s early and ends 0.2 s before the
  // pictures: its clock stepped; following the stamps would cut 0.2 s and
  // play every later beep before its flash.
  const fs::path output = folder_ / "out.mp4";
  const auto finished = convert({"-i", (media / "av_audio_overlap.mkv").string(), "-o", output.string()});
  ASSERT_EQ(finished.status, 0) << finished.err;
  const auto result = testing::probe_media(output);
  ASSERT_TRUE(result.video && result.audio);
  const auto& onsets = result.audio->onset_seconds;
  const auto& flashes = result.video->flash_seconds;
  ASSERT_EQ(onsets.size(), 4u) << "a beep at 0 s and one with each flash";
  ASSERT_EQ(flashes.size(), 3u);
  for (std::size_t i = 0; i < flashes.size(); ++i) EXPECT_NEAR(onsets[i + 1], flashes[i], 0.025) << "beep " << i + 1;
  EXPECT_NE(finished.err.find("clock jumps 1 time"), std::string::npos) << finished.err;
}

TEST_F(converter_test, copies_browser_h264_instead_of_encoding_it) {
  const fs::path output = folder_ / "out.mp4";
  ASSERT_EQ(convert({"-i", (media / "h264_in_webm.webm").string(), "-o", output.string()}).status, 0);
  // x264's own settings text would be in the stream if it had been re-encoded
  // with our settings; the source was made with the ultrafast preset.
  const std::string bytes = read_file(output);
  EXPECT_EQ(bytes.find("preset=veryfast"), std::string::npos);
  EXPECT_EQ(testing::probe_media(output).video->profile, "Constrained Baseline");
}

// Lessons (a flash and a beep every second from 1 s on, over a quiet tone)
// whose clocks jump: each beep stays with its flash, nothing is cut, and the
// MP4 is as long as the lesson, however far the stamps went.
struct jump_case {
  const char* file;
  double length;            // seconds
  int flashes_unseen = 0;   // no picture stands where they were (a still screen)
  double silence = 0;       // seconds of silence the input's sound leaves
  const char* note = nullptr;
  double in_step = 0.025;   // seconds a beep may be off its flash
  // The loudest sample of the recordings, each decoded alone (0: not
  // checked); one decoder through them all would click where they meet.
  double loudest = 0;
};

void PrintTo(const jump_case& c, std::ostream* out) { *out << c.file; }

class holds_a_lesson_whose_clock_jumps : public converter_test, public ::testing::WithParamInterface<jump_case> {};

TEST_P(holds_a_lesson_whose_clock_jumps, every_beep_with_its_flash_and_the_length_kept) {
  const auto& c = GetParam();
  const fs::path output = folder_ / "out.mp4";
  const auto finished = convert({"-i", (media / c.file).string(), "-o", output.string()});
  ASSERT_EQ(finished.status, 0) << finished.err;
  const auto result = testing::probe_media(output);
  ASSERT_TRUE(result.video && result.audio);
  const auto& onsets = result.audio->onset_seconds;
  const auto& flashes = result.video->flash_seconds;
  EXPECT_EQ(onsets.size(), static_cast<std::size_t>(std::llround(c.length - 1))) << "a beep every second: none cut";
  std::size_t with_flash = 0;
  for (double onset : onsets) {
    const auto nearest = std::min_element(flashes.begin(), flashes.end(),
                                          [onset](double a, double b) { return std::abs(a - onset) < std::abs(b - onset); });
    if (nearest == flashes.end() || std::abs(onset - *nearest) > 0.5) continue;
    ++with_flash;
    EXPECT_NEAR(onset, *nearest, c.in_step) << "beep at " << onset << " s against its flash";
  }
  EXPECT_EQ(with_flash + c.flashes_unseen, onsets.size());
  double silent = 0;
  for (const auto& [from, seconds] : result.audio->silences) silent += seconds;
  EXPECT_LE(silent, c.silence + 0.01) << "silence put in";
  // As long as the lesson: where its content ends, within a sound frame.
  EXPECT_NEAR(result.seconds, c.length, 0.065);
  // The index says where the content ends, as players read it before any
  // sample: the movie, each track and where its edit list ends. That is
  // where the sound ends (the last picture lasts until then), within the
  // one AAC frame that ends the decoded sound.
  const double sound_frame = 1024.0 / 48000;
  const double content_end = ends_at(*result.audio);
  const auto stated = testing::read_mp4_durations(output);
  EXPECT_NEAR(stated.movie, content_end, sound_frame) << "the movie header (mvhd)";
  ASSERT_EQ(stated.tracks.size(), 2u);
  for (std::size_t i = 0; i < stated.tracks.size(); ++i) {
    const auto& track = stated.tracks[i];
    EXPECT_NEAR(track.header, content_end, sound_frame) << "track " << i << " (tkhd)";
    EXPECT_NEAR(track.media - track.media_skipped, content_end, sound_frame) << "track " << i << " (mdhd)";
    EXPECT_NEAR(track.edits_end, content_end, sound_frame) << "track " << i << " (elst)";
  }
  if (c.loudest > 0) {
    // No click where the parts meet: nothing beyond full scale, nothing
    // much louder than the parts themselves.
    const double over = 20 * std::log10(result.audio->peak / c.loudest);
    EXPECT_LT(result.audio->peak, 1.0) << "peak at " << 20 * std::log10(result.audio->peak) << " dBFS";
    EXPECT_LE(over, 0.5) << "dB louder than the input";
  }
  if (c.note != nullptr) {
    EXPECT_NE(finished.err.find(c.note), std::string::npos) << finished.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    lessons, holds_a_lesson_whose_clock_jumps,
    ::testing::Values(jump_case{"av_pause_over_still.mkv", 30, 2, 0, "clock jumps"},
                      jump_case{"av_reset_over_still.mkv", 30, 2, 0, "clock jumps"},
                      jump_case{"av_sound_clock_step.mkv", 30, 0, 0, "clock jumps 1 time"},
                      jump_case{"av_sound_runaway.mkv", 30, 0, 0, "clock jumps"},
                      // Joined where the sound goes on, not where its last packet before the reset ends.
                      jump_case{"av_clock_reset_60ms.webm", 80, 0, 0, "clock jumps 1 time", 0.01},
                      // Its pictures (a quarter second apart) miss every flash: the length is what counts.
                      jump_case{"av_busy_machine.mkv", 6, 5},
                      // Chromium's VP9 on a busy machine: pictures at uneven steps up to 0.28 s.
                      jump_case{"av_ragged_pictures.webm", 6},
                      // Two recordings appended: the second's sound starts afresh where the first's
                      // ends (7 ms on, its pre-skip dropped). Its loud tone's onset has no flash.
                      jump_case{"av_appended.mkv", 6, 1, 0.01, nullptr, 0.03, 0.84}),
    [](const ::testing::TestParamInfo<jump_case>& info) {
      const fs::path file = info.param.file;
      return file.stem().string();
    });

// An upload put together from a browser recording's one-second pieces, as
// a host receives them: each beep stays with its flash as the recording has
// them, and the MP4 is as long as the recording (a lost piece is a held
// picture and silence; a repeat is left out; swapped pieces play in the
// order received).
struct upload_case {
  const char* file;
  int pieces_lost = 0;
  // Where pieces were swapped, the pictures right after a splice are
  // decoded from the wrong ones before them: a flash may not show.
  int flashes_unseen = 0;
  const char* note = nullptr;
  const char* whole = "upload_whole.webm";  // the recording the pieces were cut from
};

void PrintTo(const upload_case& c, std::ostream* out) { *out << c.file; }

class keeps_an_upload_in_step : public converter_test, public ::testing::WithParamInterface<upload_case> {};

constexpr const char* firefox_whole = "upload_firefox_whole.webm";

struct beep_against_flash {
  double at;      // the beep's onset, seconds
  double offset;  // less its nearest flash
};

// Each beep with its nearest flash, for the beeps that have one within half a second.
std::vector<beep_against_flash> beeps_against_flashes(const testing::media_facts& converted) {
  std::vector<beep_against_flash> beeps;
  for (double onset : converted.audio->onset_seconds) {
    const auto& flashes = converted.video->flash_seconds;
    const auto nearest = std::min_element(flashes.begin(), flashes.end(),
                                          [onset](double a, double b) { return std::abs(a - onset) < std::abs(b - onset); });
    if (nearest != flashes.end() && std::abs(onset - *nearest) < 0.5) beeps.push_back({onset, onset - *nearest});
  }
  return beeps;
}

std::vector<double> beep_offsets(const testing::media_facts& converted) {
  std::vector<double> offsets;
  for (const auto& beep : beeps_against_flashes(converted)) offsets.push_back(beep.offset);
  return offsets;
}

TEST_P(keeps_an_upload_in_step, every_beep_with_its_flash_and_the_length_kept) {
  const auto& c = GetParam();
  const fs::path whole_output = folder_ / "whole.mp4", output = folder_ / "out.mp4";
  ASSERT_EQ(convert({"-i", (media / c.whole).string(), "-o", whole_output.string()}).status, 0);
  const auto finished = convert({"-i", (media / c.file).string(), "-o", output.string()});
  ASSERT_EQ(finished.status, 0) << finished.err;
  const auto whole = testing::probe_media(whole_output);
  const auto result = testing::probe_media(output);
  ASSERT_TRUE(whole.video && whole.audio && result.video && result.audio);

  // The browser's own lag from picture to sound, beep by beep as the whole
  // recording has it (the nearest beep there, else the median): a browser's
  // lag shifts within a recording (Chromium's flash captured a picture later
  // from 151 s on in one, from +47 ms to +15 ms).
  const auto as_recorded = beeps_against_flashes(whole);
  ASSERT_GE(as_recorded.size(), 15u);
  auto lags = beep_offsets(whole);
  std::nth_element(lags.begin(), lags.begin() + lags.size() / 2, lags.end());
  const double median_lag = lags[lags.size() / 2];
  const auto lag_at = [&](double at) {
    const auto nearest = std::min_element(as_recorded.begin(), as_recorded.end(), [at](const auto& a, const auto& b) {
      return std::abs(a.at - at) < std::abs(b.at - at);
    });
    return std::abs(nearest->at - at) < 0.5 ? nearest->offset : median_lag;
  };

  const auto beeps_paired = beeps_against_flashes(result);
  const std::size_t beeps = result.audio->onset_seconds.size();
  EXPECT_EQ(beeps, whole.audio->onset_seconds.size() - c.pieces_lost) << "a beep for every second kept";
  EXPECT_GE(beeps_paired.size() + c.flashes_unseen + (whole.audio->onset_seconds.size() - as_recorded.size()), beeps)
      << "every beep has its flash, as in the whole recording";
  for (const auto& beep : beeps_paired) {
    EXPECT_NEAR(beep.offset, lag_at(beep.at), 0.03) << "beep at " << beep.at << " s against its flash";
  }
  // Pictures decoded from the wrong ones before them come out as white
  // specks; a conversion that loses its references shows seconds of them.
  EXPECT_LE(result.video->flash_seconds.size(), whole.video->flash_seconds.size())
      << "no white picture that the recording does not show";
  EXPECT_NEAR(result.seconds, whole.seconds, 0.1) << "as long as the recording";
  if (c.note != nullptr) {
    EXPECT_NE(finished.err.find(c.note), std::string::npos) << finished.err;
  }
}

INSTANTIATE_TEST_SUITE_P(pieces, keeps_an_upload_in_step,
                         ::testing::Values(upload_case{"upload_one_lost.webm", 1}, upload_case{"upload_three_lost.webm", 3},
                                           upload_case{"upload_one_twice.webm", 0, 0, "sent twice"},
                                           upload_case{"upload_two_swapped.webm", 0, 1},
                                           upload_case{"upload_first_twice.webm", 0, 0, "sent twice"},
                                           // Pieces sent twice that read a second late (3 minutes, Firefox).
                                           upload_case{"upload_firefox_twice_2.webm", 0, 0, "sent twice", firefox_whole},
                                           upload_case{"upload_firefox_twice_6.webm", 0, 0, "sent twice", firefox_whole},
                                           upload_case{"upload_firefox_twice_31.webm", 0, 0, "sent twice", firefox_whole},
                                           upload_case{"upload_firefox_twice_129.webm", 0, 0, "sent twice", firefox_whole},
                                           // Swapped, the later piece's head read a second early.
                                           upload_case{"upload_firefox_swapped_46.webm", 0, 1, nullptr, firefox_whole},
                                           // Swapped, 0.24 s of bytes garbled where they meet (3 minutes, Chromium).
                                           upload_case{"upload_chromium_vp9_swapped_140.webm", 0, 0, nullptr,
                                                       "upload_chromium_vp9_whole.webm"}),
                         [](const ::testing::TestParamInfo<upload_case>& info) {
                           return fs::path(info.param.file).stem().string();
                         });

// Clean files from FFmpeg's own muxers, mkvmerge and GStreamer's (a flash
// and a beep every second from 1 s on, over a quiet tone; the pictures or
// the sound 0.7 s late) whose sound packets do not last whole milliseconds
// on the 1 ms clock: their stored durations are rounded, their samples are
// not. Each writer stamps the packets as its own: each beep stays with its
// flash, nothing is put in or cut.
class keeps_a_clean_file_in_step : public converter_test, public ::testing::WithParamInterface<const char*> {};

TEST_P(keeps_a_clean_file_in_step, every_beep_within_5_ms_of_its_flash) {
  const fs::path output = folder_ / "out.mp4";
  const auto finished = convert({"-i", (media / GetParam()).string(), "-o", output.string()});
  ASSERT_EQ(finished.status, 0) << finished.err;
  const auto result = testing::probe_media(output);
  ASSERT_TRUE(result.video && result.audio);
  EXPECT_EQ(result.audio->onset_seconds.size(), 9u) << "a beep every second";
  const auto offsets = beep_offsets(result);
  EXPECT_EQ(offsets.size(), result.audio->onset_seconds.size()) << "every beep has its flash";
  for (std::size_t i = 0; i < offsets.size(); ++i) EXPECT_NEAR(offsets[i], 0, 0.005) << "beep " << i + 1;
  EXPECT_TRUE(result.audio->silences.empty()) << "silence put in at " << result.audio->silences.front().first << " s";
  EXPECT_NEAR(result.seconds, 10, 0.05) << "as long as the lesson";
  EXPECT_EQ(finished.err.find("clock jumps"), std::string::npos) << finished.err;
}

INSTANTIATE_TEST_SUITE_P(writers, keeps_a_clean_file_in_step,
                         ::testing::Values("clean_aac_44k.mkv", "clean_aac_48k.mkv", "clean_pcm_48k.mkv",
                                           "clean_pcm_44k.mkv", "clean_vorbis_44k.webm", "clean_vorbis_48k.webm",
                                           "clean_vorbis_22k.webm", "clean_vorbis_44k.mkv", "clean_mp3_44k.mkv",
                                           "clean_flac_44k.mkv", "clean_h264_vorbis_mkvmerge.mkv",
                                           // GStreamer's webmmux and matroskamux, its own encoders.
                                           "gst_vp9_opus_sound_late.webm", "gst_vp8_opus_pictures_late.mkv",
                                           "gst_vp8_vorbis_44k.webm", "gst_vp8_vorbis_sound_late.mkv", "gst_vp8_pcm_44k.mkv",
                                           "gst_vp8_flac_44k.mkv"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           const fs::path file = info.param;
                           const std::string type = file.extension().string().substr(1);
                           return file.stem().string() + "_" + type;
                         });

struct failure_case {
  const char* behaviour;
  std::string input;   // relative to the test folder, or absolute
  std::string output;  // likewise
  const char* named;   // the file the message names
};

TEST_F(converter_test, fails_with_one_line_and_leaves_every_file_as_it_was) {
  fs::copy_file(media / "vp8_opus.webm", folder_ / "clip.webm");
  {
    std::ofstream garbage(folder_ / "garbage.webm", std::ios::binary);
    std::mt19937 random(7);
    for (int i = 0; i < 20000; ++i) garbage.put(static_cast<char>(random()));
  }
  std::ofstream(folder_ / "previous.mp4", std::ios::binary) << "an earlier conversion";
  fs::create_hard_link(folder_ / "clip.webm", folder_ / "link.mp4");

  const std::vector<failure_case> cases = {
      {"missing input", "absent.webm", "previous.mp4", "absent.webm"},
      {"garbage input", "garbage.webm", "previous.mp4", "garbage.webm"},
      {"output folder missing", "clip.webm", "no such folder/out.mp4", "out.mp4"},
      {"output folder not writable", "clip.webm", "/proc/quorvel-test.mp4", "quorvel-test.mp4"},
      {"output is the input", "clip.webm", "./clip.webm", "clip.webm"},
      {"output is a hard link to the input", "clip.webm", "link.mp4", "link.mp4"},
  };
  const auto files_before = listing(folder_);
  const std::string clip = read_file(folder_ / "clip.webm");
  for (const auto& c : cases) {
    const auto finished = convert({"-i", c.input, "-o", c.output});
    EXPECT_EQ(finished.status, 1) << c.behaviour;
    EXPECT_EQ(finished.out, "") << c.behaviour;
    EXPECT_EQ(std::count(finished.err.begin(), finished.err.end(), '\n'), 1) << c.behaviour << ": " << finished.err;
    EXPECT_NE(finished.err.find(c.named), std::string::npos) << c.behaviour << ": " << finished.err;
    EXPECT_EQ(listing(folder_), files_before) << c.behaviour;
    EXPECT_EQ(read_file(folder_ / "previous.mp4"), "an earlier conversion") << c.behaviour;
    EXPECT_EQ(read_file(folder_ / "clip.webm"), clip) << c.behaviour;
  }
}

TEST_F(converter_test, replaces_an_existing_output_only_when_complete) {
  const fs::path output = folder_ / "out.mp4";
  std::ofstream(output, std::ios::binary) << "an earlier conversion";
  ASSERT_EQ(convert({"-i", (media / "vp9_opus.webm").string(), "-o", output.string()}).status, 0);
  EXPECT_TRUE(testing::index_before_media(output));
}

TEST_F(converter_test, an_output_named_without_a_folder_sweeps_the_current_one) {
  // Left by a killed run converting to the same name.
  std::ofstream(folder_ / ".out.mp4.0badcafe.part", std::ios::binary) << "half a fi";
  const auto finished = convert({"-i", (media / "vp9_opus.webm").string(), "-o", "out.mp4"});
  ASSERT_EQ(finished.status, 0) << finished.err;
  EXPECT_EQ(listing(folder_), std::vector<fs::path>{"out.mp4"});
}

// A host's typo in the variable costs a line, never a conversion.
TEST_F(converter_test, a_malformed_threads_variable_is_ignored_with_one_warning) {
  struct variable_case {
    std::vector<std::string> extra;
    bool warns;
  };
  const std::vector<variable_case> cases = {
      {{}, true},
      {{"--threads", "1"}, false},  // the option wins and the variable is not looked at
  };
  const fs::path output = folder_ / "out.mp4";
  for (const char* value : {"x", " 2"}) {
    testing::set_environment("QUORVEL_THREADS", native(value));
    for (const auto& c : cases) {
      std::vector<std::string> arguments = {"-i", (media / "vp9_opus.webm").string(), "-o", output.string()};
      arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
      const auto finished = convert(arguments);
      EXPECT_TRUE(testing::exited_with(finished, 0)) << "'" << value << "'";
      EXPECT_TRUE(testing::probe_media(output).video) << "'" << value << "'";
      if (c.warns) {
        EXPECT_EQ(std::count(finished.err.begin(), finished.err.end(), '\n'), 1) << finished.err;
        EXPECT_NE(finished.err.find("QUORVEL_THREADS"), std::string::npos) << finished.err;
      } else {
        EXPECT_EQ(finished.err, "") << "'" << value << "'";
      }
      fs::remove(output);
    }
    const auto help = convert({"--help"});
    EXPECT_TRUE(testing::exited_with(help, 0)) << "'" << value << "'";
    EXPECT_EQ(help.err, "") << "'" << value << "'";
  }
  testing::clear_environment("QUORVEL_THREADS");
}

TEST_F(converter_test, usage_errors_exit_with_two) {
  for (const auto& arguments : {std::vector<std::string>{}, std::vector<std::string>{"-i", "a.webm"},
                                std::vector<std::string>{"--bogus"}}) {
    const auto finished = convert(arguments);
    EXPECT_EQ(finished.status, 2);
    EXPECT_EQ(std::count(finished.err.begin(), finished.err.end(), '\n'), 1) << finished.err;
  }
  const auto help = convert({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("-i INPUT"), std::string::npos);
  const auto version = convert({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_NE(version.out.find(QUORVEL_VERSION), std::string::npos);
}

}  // namespace
}  // namespace quorvel
