#include "transcode.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <future>
#include <optional>
#include <system_error>
#include <variant>
#include <vector>

#include "audio_transcode.hpp"
#include "common_start.hpp"
#include "ffmpeg_log.hpp"
#include "ffmpeg_support.hpp"
#include "interrupts.hpp"
#include "mp4_writer.hpp"
#include "opening_change.hpp"
#include "packet_survey.hpp"
#include "pipeline.hpp"
#include "picture_rate.hpp"
#include "stage.hpp"
#include "staged_output.hpp"
#include "thread_budget.hpp"
#include "timeline_plan.hpp"
#include "video_transcode.hpp"
#include "x264_choice.hpp"

namespace quorvel::converter {
namespace {

// An interrupt stops every read; `abandoned`, when given, stops this one.
int stop_requested(void* abandoned) {
  return pending_interrupt() != 0 || (abandoned != nullptr && static_cast<const std::atomic<bool>*>(abandoned)->load());
}

constexpr AVRational microseconds{1, AV_TIME_BASE};

// What the file states of the track's first time, and the samples a sound
// decoder drops before it.
track_start start_of(const AVStream& stream) {
  track_start track;
  if (stream.start_time == AV_NOPTS_VALUE) return track;
  // Rescaling answers AV_NOPTS_VALUE for a time it cannot hold.
  const std::int64_t stamped = av_rescale_q(stream.start_time, stream.time_base, microseconds);
  if (stamped == AV_NOPTS_VALUE) return track;
  if (stream.codecpar->codec_type == AVMEDIA_TYPE_AUDIO) track = dropped_at_start(*stream.codecpar);
  track.stamped = stamped;
  return track;
}

// Moves the packet's times to where the file's one clock placed it.
void move_to(const AVStream& stream, AVPacket* packet, std::int64_t placed) {
  // The packet must have a stamp, which the caller checks. One shift serves both times, so the
  // distance between them stays: stamped at 5 s and placed at 2 s, with a 1/1000 time base, the
  // shift is 3000 ticks and a pts of 5000 becomes 2000.
  const std::int64_t shift =
      av_rescale_q(av_sat_sub64(*stamp_of(stream, *packet), placed), microseconds, stream.time_base);
  if (packet->pts != AV_NOPTS_VALUE) packet->pts = av_sat_sub64(packet->pts, shift);
  if (packet->dts != AV_NOPTS_VALUE) packet->dts = av_sat_sub64(packet->dts, shift);
}

// Comes before a libav error code is judged, because an interrupt makes those calls fail too and
// would otherwise be reported as a fault of the file.
void throw_if_interrupted() {
  if (const int interrupt = pending_interrupt()) throw conversion_interrupted{interrupt};
}

void refuse_same_file(const conversion_settings& settings) {
  std::error_code error;
  // Compares the files themselves, not the spelling of their paths, so a link to the input is
  // caught. An output that does not exist yet sets error and answers false, which lets the
  // conversion go on.
  if (std::filesystem::equivalent(settings.input, settings.output, error)) {
    throw conversion_error(settings.output, "is the input file itself; refusing to overwrite it");
  }
}

input_format open_input(const conversion_settings& settings, std::atomic<bool>* abandoned = nullptr) {
  AVFormatContext* raw = avformat_alloc_context();
  if (raw == nullptr) throw std::bad_alloc();
  raw->interrupt_callback = {stop_requested, abandoned};
  // "file:" and the whitelist keep the path from naming any other protocol.
  const std::string url = "file:" + utf8_from_native(settings.input);
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  // On failure this frees the context itself.
  const int opened = avformat_open_input(&raw, url.c_str(), nullptr, &options);
  av_dict_free(&options);
  input_format input(opened >= 0 ? raw : nullptr);
  throw_if_interrupted();
  if (opened == AVERROR_INVALIDDATA) throw conversion_error(settings.input, "is not a video file this program can read");
  check(opened, settings.input, "cannot open it");
  const int probed = avformat_find_stream_info(input.get(), nullptr);
  throw_if_interrupted();
  check(probed, settings.input, "cannot read its tracks");
  return input;
}

// What the reader hands the sound's thread: a packet, or word of how far
// the rest of the file has been read.
struct sound_item {
  packet_ptr packet;
  double file_reached = 0;
  bool afresh = false;              // another recording starts with this packet
  std::int64_t silence_before = 0;  // microseconds of a hole the plan kept before it
};

// Packets waiting for each track's thread: a few pictures, a few seconds
// of sound (Opus's 20 ms packets).
constexpr std::size_t waiting_pictures = 8;
constexpr std::size_t waiting_sound_packets = 128;
// Beyond the judge's look at stereo (audio_transcode::file_reached).
constexpr double sound_waits_at_most = 30;

int best_stream(AVFormatContext* input, AVMediaType type) {
  const int found = av_find_best_stream(input, type, -1, -1, nullptr, 0);
  if (found < 0) return -1;
  // A cover picture is not a video.
  if (input->streams[found]->disposition & AV_DISPOSITION_ATTACHED_PIC) return -1;
  return found;
}

// Ends the reads beside the main one when the conversion ends, however it ends.
struct side_reads_stopper {
  std::atomic<bool>& abandoned;
  explicit side_reads_stopper(std::atomic<bool>& flag) : abandoned(flag) {}
  side_reads_stopper(const side_reads_stopper&) = delete;
  side_reads_stopper& operator=(const side_reads_stopper&) = delete;
  ~side_reads_stopper() { abandoned = true; }
};

// What the survey found, with the tracks it found it for.
struct surveyed_file {
  int video_index = -1, audio_index = -1;
  std::vector<packet_record> packets;
};

}  // namespace

conversion_report convert(const conversion_settings& settings, progress_meter& progress) {
  refuse_same_file(settings);
  const thread_counts threads = plan_threads(settings);
  // Two reads of the file beside the main one, from the start on, each
  // opening it for itself and finding the same tracks: a look at the
  // opening pictures, decoded (x264's settings wait for it, nothing else
  // does), and the survey of every packet's time, size and kind, nothing
  // decoded (the timeline is planned from the whole file before anything
  // is placed).
  const auto launch = threads.stages ? std::launch::async : std::launch::deferred;
  std::atomic<bool> side_reads_abandoned = false;
  const auto look = [&settings, &threads, &side_reads_abandoned] {
    const input_format opened = open_input(settings, &side_reads_abandoned);
    const int video = best_stream(opened.get(), AVMEDIA_TYPE_VIDEO);
    if (video < 0 || can_copy_video(opened->streams[video])) return 1.0;  // nothing to encode
    return opening_change(*opened, video, settings.input, threads.decoder, mostly_still_below);
  };
  const std::shared_future<double> opening_changed = std::async(launch, look).share();
  const auto survey = [&settings, &side_reads_abandoned] {
    const input_format opened = open_input(settings, &side_reads_abandoned);
    surveyed_file found{best_stream(opened.get(), AVMEDIA_TYPE_VIDEO), best_stream(opened.get(), AVMEDIA_TYPE_AUDIO), {}};
    found.packets = survey_packets(*opened, found.video_index, found.audio_index);
    return found;
  };
  std::future<surveyed_file> surveying = std::async(launch, survey);
  // A conversion that fails does not wait for them to end of themselves.
  const side_reads_stopper stop_side_reads{side_reads_abandoned};
  const input_format input = open_input(settings);
  const demuxer_warning_watch warnings(input.get());

  const int video_index = best_stream(input.get(), AVMEDIA_TYPE_VIDEO);
  const int audio_index = best_stream(input.get(), AVMEDIA_TYPE_AUDIO);
  if (video_index < 0 && audio_index < 0) throw conversion_error(settings.input, "holds no video or audio track");
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    if (static_cast<int>(i) != video_index && static_cast<int>(i) != audio_index) {
      input->streams[i]->discard = AVDISCARD_ALL;
    }
  }

  const bool copy_video = video_index >= 0 && can_copy_video(input->streams[video_index]);
  std::optional<staged_output> output;
  try {
    output.emplace(settings.output);
  } catch (const std::system_error& error) {
    throw conversion_error(settings.output, error.what());
  }
  // Before the writer and the tracks: their threads report to it.
  pipeline shared;
  mp4_writer writer(settings.output, output->file(), shared, threads.stages);

  surveyed_file survey_found = surveying.get();
  throw_if_interrupted();
  std::vector<packet_record> packets = std::move(survey_found.packets);
  if (survey_found.video_index != video_index || survey_found.audio_index != audio_index) {
    packets = survey_packets(*open_input(settings), video_index, audio_index);
  }
  std::array<track_start, 2> leads{};
  if (audio_index >= 0) leads[packet_record::sound] = start_of(*input->streams[audio_index]);
  const timeline_plan plan =
      plan_timeline(packets, leads, input->start_time == AV_NOPTS_VALUE ? 0 : input->start_time);

  conversion_report report;
  std::optional<std::variant<video_copy, video_transcode>> video;
  std::optional<audio_transcode> audio;
  // Every stream is declared before any is configured: the header waits for all.
  const int video_out = video_index >= 0 ? writer.add_stream() : -1;
  const int audio_out = audio_index >= 0 ? writer.add_stream() : -1;
  if (video_index >= 0) {
    const AVStream* stream = input->streams[video_index];
    if (copy_video) {
      video.emplace(std::in_place_type<video_copy>, stream, writer, video_out, plan.last_picture_lasts);
    } else {
      video.emplace(std::in_place_type<video_transcode>, stream, settings, writer, video_out,
                    opening_picture_rate(packets), opening_changed, plan.last_picture_lasts, shared);
    }
  }
  if (audio_index >= 0) {
    audio.emplace(input->streams[audio_index], settings, writer, audio_out,
                  plan.sound_drift_known ? std::optional{plan.sound_drift} : std::nullopt, shared);
  }

  // Only the places are needed from here on.
  const std::size_t surveyed = packets.size();
  std::vector<packet_record>().swap(packets);

  // Each track on a thread of its own; declared after the tracks, so their
  // threads end before the tracks go.
  const int stage_threads = threads.stages ? 1 : 0;
  stage<packet_ptr> pictures(
      shared, {stage_threads, waiting_pictures},
      [&video](packet_ptr& packet) { std::visit([&](auto& track) { track.send(packet.get()); }, *video); },
      [&video] { std::visit([](auto& track) { track.finish(); }, *video); });
  stage<sound_item> sound(
      shared, {stage_threads, waiting_sound_packets},
      [&audio](sound_item& item) {
        if (item.packet) {
          audio->send(item.packet.get(), item.afresh, item.silence_before);
        } else {
          audio->file_reached(item.file_reached);
        }
      },
      [&audio] { audio->finish(); });

  // The second look reads the same packets in the same order: each goes
  // where the plan put it.
  progress.start(static_cast<double>(plan.end) / AV_TIME_BASE);
  std::size_t read_so_far = 0;
  bool sound_told = false;
  try {
  for (;;) {
    throw_if_interrupted();
    auto packet = make_packet();
    const int read = av_read_frame(input.get(), packet.get());
    if (read == AVERROR_EOF) break;
    if (read < 0) {
      throw_if_interrupted();
      // What was read so far is kept; the damage is reported.
      report.input_warning = "reading stopped early: " + av_error_text(read);
      break;
    }
    if (packet->stream_index != video_index && packet->stream_index != audio_index) continue;
    // A file that reads differently the second time is not planned for.
    if (read_so_far >= surveyed) break;
    const std::size_t record = read_so_far++;
    const AVStream* stream = input->streams[packet->stream_index];
    if (stamp_of(*stream, *packet)) {
      const std::int64_t placed = plan.placed[record];
      if (placed == timeline_plan::dropped) continue;
      move_to(*stream, packet.get(), placed);
      const std::int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      const double seconds = av_q2d(stream->time_base) * static_cast<double>(at);
      progress.update(seconds);
      if (audio && !sound_told && seconds > sound_waits_at_most) {
        sound.push({nullptr, seconds, false, 0});
        sound_told = true;
      }
    }
    if (packet->stream_index == video_index) {
      pictures.push(std::move(packet));
    } else {
      const bool afresh = std::binary_search(plan.sound_restarts.begin(), plan.sound_restarts.end(), record);
      const auto hole = std::lower_bound(plan.sound_silences.begin(), plan.sound_silences.end(), record,
                                         [](const timeline_plan::silence& quiet, std::size_t r) { return quiet.record < r; });
      const std::int64_t silence = hole != plan.sound_silences.end() && hole->record == record ? hole->lasting : 0;
      sound.push({std::move(packet), 0, afresh, silence});
    }
  }

  if (video) pictures.close();
  if (audio) sound.close();
  } catch (...) {
    // Interrupted, or a track failed: every thread stops at once.
    shared.fail(std::current_exception());
    throw;
  }
  if (const auto* copied = video ? std::get_if<video_copy>(&*video) : nullptr; copied && !copied->kept_any()) {
    throw conversion_error(settings.input, "its video track holds no keyframe to start from");
  }
  throw_if_interrupted();
  writer.finish();
  throw_if_interrupted();
  try {
    output->commit();
  } catch (const std::system_error& error) {
    throw conversion_error(settings.output, error.what());
  }
  progress.finish();

  if (const auto* encoded = video ? std::get_if<video_transcode>(&*video) : nullptr) {
    report.skipped_at_start = encoded->skipped_at_start();
    report.damaged_packets += encoded->damaged_packets();
  }
  if (const auto* copied = video ? std::get_if<video_copy>(&*video) : nullptr) {
    report.skipped_at_start = copied->skipped_at_start();
  }
  report.clock_breaks = plan.joins;
  report.damaged_times = plan.damaged;
  report.repeated_packets = plan.repeats;
  if (audio) report.damaged_packets += audio->skipped_at_start() + audio->damaged_packets();
  if (report.input_warning.empty()) report.input_warning = warnings.first_warning();
  return report;
}

// Joins the parts that apply with semicolons. One clock break and two repeats give "its clock
// jumps 1 time; the parts were joined end to end; 2 frames were sent twice; the repeats were left
// out".
std::string conversion_note(const conversion_report& report) {
  std::string note;
  const auto add = [&note](const std::string& part) { note += (note.empty() ? "" : "; ") + part; };
  if (report.clock_breaks > 0) {
    add("its clock jumps " + std::to_string(report.clock_breaks) +
        (report.clock_breaks == 1 ? " time" : " times") + "; the parts were joined end to end");
  }
  if (report.skipped_at_start > 0) {
    add("it does not start on a keyframe, so its first " + std::to_string(report.skipped_at_start) +
        (report.skipped_at_start == 1 ? " picture was" : " pictures were") + " skipped");
  }
  if (report.repeated_packets > 0) {
    add(std::to_string(report.repeated_packets) + (report.repeated_packets == 1 ? " frame was" : " frames were") +
        " sent twice; the repeats were left out");
  }
  if (report.damaged_times > 0) {
    add(std::to_string(report.damaged_times) + (report.damaged_times == 1 ? " time is" : " times are") +
        " damaged; those frames were taken where the file was");
  }
  // A warning takes the place of the general line on damaged frames, so at most one of the two is
  // shown.
  if (!report.input_warning.empty()) {
    add(report.input_warning + "; converted up to the last complete frame");
  } else if (report.damaged_packets > 0) {
    add("some frames are damaged and were left out");
  }
  return note;
}

}  // namespace quorvel::converter
