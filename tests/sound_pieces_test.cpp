// The sound encoded in pieces: it plays as the whole encode does (no click
// at a seam, no more error there), with the whole encode's packet times,
// and the same bytes however many encoders share the work.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "ffmpeg_support.hpp"
#include "pipeline.hpp"
#include "sound_pieces.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace quorvel::converter {
namespace {

constexpr int rate = 48000;
constexpr int frame = 1024;
// The seams are judged at the pieces' own length; the rest holds at any,
// and is checked at a short one, for many seams in a few seconds.
constexpr int piece_frames = sound_pieces::default_piece_frames;
constexpr int piece = piece_frames * frame;
constexpr int short_piece_frames = 2 * sound_pieces::lead_frames;
constexpr int short_piece = short_piece_frames * frame;
constexpr int whole = 1 << 20;  // frames: one piece for the whole signal

struct encoded {
  std::vector<std::string> bytes;
  std::vector<std::int64_t> pts, durations;
  std::vector<std::uint8_t> header;  // the decoder's configuration
};

codec_context open_like() {
  av_log_set_level(AV_LOG_ERROR);  // the encoder's closing summary
  const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  codec_context like(avcodec_alloc_context3(aac));
  like->sample_rate = rate;
  like->sample_fmt = AV_SAMPLE_FMT_FLTP;
  const AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  av_channel_layout_copy(&like->ch_layout, &mono);
  like->bit_rate = 96000;
  like->time_base = {1, rate};
  like->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  EXPECT_GE(avcodec_open2(like.get(), aac, nullptr), 0);
  return like;
}

// Fed in uneven blocks, as decoded sound comes.
encoded encode(const std::vector<float>& signal, int frames_per_piece, int workers) {
  const codec_context like = open_like();
  encoded out;
  out.header.assign(like->extradata, like->extradata + like->extradata_size);
  pipeline shared;
  const native_string name = native_from_ascii("test.mp4");
  sound_pieces pieces(*like, name, shared, workers,
                      [&out](AVPacket* packet) {
                        out.bytes.emplace_back(reinterpret_cast<const char*>(packet->data), packet->size);
                        out.pts.push_back(packet->pts);
                        out.durations.push_back(packet->duration);
                      },
                      frames_per_piece);
  std::size_t at = 0;
  for (std::size_t block = 0; at < signal.size(); ++block) {
    const std::size_t count = std::min<std::size_t>(signal.size() - at, 300 + (block * 977) % 2000);
    const float* planes[] = {signal.data() + at};
    pieces.add(planes, static_cast<int>(count));
    at += count;
  }
  pieces.finish();
  return out;
}

// Decoded, the encoder's priming left out: sample i is the signal's i.
std::vector<float> decode(const encoded& sound) {
  const AVCodec* aac = avcodec_find_decoder(AV_CODEC_ID_AAC);
  codec_context decoder(avcodec_alloc_context3(aac));
  decoder->extradata = static_cast<std::uint8_t*>(av_mallocz(sound.header.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::copy(sound.header.begin(), sound.header.end(), decoder->extradata);
  decoder->extradata_size = static_cast<int>(sound.header.size());
  EXPECT_GE(avcodec_open2(decoder.get(), aac, nullptr), 0);
  std::vector<float> samples;
  const frame_ptr decoded = make_frame();
  const auto take = [&] {
    while (avcodec_receive_frame(decoder.get(), decoded.get()) >= 0) {
      const auto* plane = reinterpret_cast<const float*>(decoded->extended_data[0]);
      samples.insert(samples.end(), plane, plane + decoded->nb_samples);
      av_frame_unref(decoded.get());
    }
  };
  for (const auto& bytes : sound.bytes) {
    const packet_ptr packet = make_packet();
    EXPECT_GE(av_new_packet(packet.get(), static_cast<int>(bytes.size())), 0);
    std::copy(bytes.begin(), bytes.end(), packet->data);
    EXPECT_GE(avcodec_send_packet(decoder.get(), packet.get()), 0);
    take();
  }
  avcodec_send_packet(decoder.get(), nullptr);
  take();
  samples.erase(samples.begin(), samples.begin() + std::min<std::size_t>(frame, samples.size()));
  return samples;
}

// Speech-like: a voice whose pitch glides, in syllables, hiss, a steady
// hum under it all, a struck note starting right at one seam and one across
// another, and a steady tone held across two seams.
std::vector<float> lesson_like(int samples) {
  std::vector<float> signal(static_cast<std::size_t>(samples));
  std::uint32_t noise = 12345;
  double phase = 0, previous_white = 0;
  for (int i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / rate;
    phase += 2 * std::numbers::pi * (160 + 50 * std::sin(2 * std::numbers::pi * 0.7 * t)) / rate;
    double voiced = 0;
    for (int k = 1; k <= 20; ++k) voiced += std::sin(k * phase) / k;
    const double syllable = std::max(0.0, std::sin(2 * std::numbers::pi * 3.3 * t));
    noise = noise * 1664525u + 1013904223u;
    const double white = static_cast<double>(noise >> 8) / (1 << 23) - 1;
    const double hiss = std::fmod(t, 0.9) < 0.12 ? 0.15 * (white - previous_white) : 0.0;
    previous_white = white;
    double value = 0.12 * voiced * syllable * syllable + hiss + 0.02 * std::sin(2 * std::numbers::pi * 100 * t);
    // A struck note: silence, then at once its full height.
    const auto struck = [&](int start) {
      if (i >= start && i < start + 9600) {
        value += 0.4 * std::sin(2 * std::numbers::pi * 1500 * (i - start) / rate) * std::exp(-(i - start) / 2400.0);
      }
    };
    // At every seam: a note struck right there, or one already sounding.
    for (int seam = 1; seam <= 7; ++seam) struck(seam * piece - (seam % 2 == 0 ? 800 : 0));
    if (i >= 5 * piece - 3 * frame && i < 6 * piece + 3 * frame) value = 0.3 * std::sin(2 * std::numbers::pi * 1000 * t);
    signal[static_cast<std::size_t>(i)] = static_cast<float>(value);
  }
  return signal;
}

double rms_db(const std::vector<float>& a, const std::vector<float>& b, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return 10 * std::log10(sum / static_cast<double>(to - from) + 1e-30);
}

double peak_difference(const std::vector<float>& a, const std::vector<float>& b, std::size_t from, std::size_t to) {
  double peak = 0;
  for (std::size_t i = from; i < to; ++i) peak = std::max(peak, std::abs(static_cast<double>(a[i]) - b[i]));
  return peak;
}

// Two encodes of the same sound never agree sample for sample (the
// encoder's rate control carries every earlier frame along), so each is
// judged against the signal: around the seams as a whole encode is there,
// and nowhere off by more than a whole encode is at its worst, which a
// click (two encoders' frames that do not overlap cleanly) would be.
TEST(sound_pieces, every_seam_plays_as_the_whole_encode_does) {
  const std::vector<float> signal = lesson_like(8 * piece + 700);
  const std::vector<float> whole_decoded = decode(encode(signal, whole, 0));
  const std::vector<float> pieces_decoded = decode(encode(signal, piece_frames, 2));
  ASSERT_EQ(pieces_decoded.size(), whole_decoded.size());
  ASSERT_GE(pieces_decoded.size(), signal.size());
  const double worst_whole = peak_difference(whole_decoded, signal, 0, signal.size());
  std::vector<float> whole_at_seams, pieces_at_seams, signal_at_seams;
  for (std::size_t seam = piece; seam + 2 * frame < signal.size(); seam += piece) {
    const std::size_t from = seam - 2 * frame, to = seam + 2 * frame;
    EXPECT_LE(peak_difference(pieces_decoded, signal, from, to), worst_whole) << "a click at sample " << seam;
    whole_at_seams.insert(whole_at_seams.end(), whole_decoded.begin() + from, whole_decoded.begin() + to);
    pieces_at_seams.insert(pieces_at_seams.end(), pieces_decoded.begin() + from, pieces_decoded.begin() + to);
    signal_at_seams.insert(signal_at_seams.end(), signal.begin() + from, signal.begin() + to);
  }
  // No worse than 0.5 dB (better by chance is no fault).
  EXPECT_LE(rms_db(pieces_at_seams, signal_at_seams, 0, signal_at_seams.size()),
            rms_db(whole_at_seams, signal_at_seams, 0, signal_at_seams.size()) + 0.5)
      << "the error around the seams";
  EXPECT_LE(rms_db(pieces_decoded, signal, 0, signal.size()), rms_db(whole_decoded, signal, 0, signal.size()) + 0.5)
      << "the error over the whole sound";
}

TEST(sound_pieces, packets_carry_the_whole_encodes_times_whatever_the_length) {
  // Shorter than a piece, a piece and its tail exactly, a sample past a
  // seam, and uneven.
  for (const int samples : {700, short_piece + frame, 3 * short_piece + 1, 5 * short_piece + 500, 4 * short_piece}) {
    const std::vector<float> signal = lesson_like(samples);
    const encoded whole_encode = encode(signal, whole, 0);
    const encoded in_pieces = encode(signal, short_piece_frames, 2);
    EXPECT_EQ(in_pieces.pts, whole_encode.pts) << samples << " samples";
    EXPECT_EQ(in_pieces.durations, whole_encode.durations) << samples << " samples";
    EXPECT_EQ(decode(in_pieces).size(), decode(whole_encode).size()) << samples << " samples";
  }
}

TEST(sound_pieces, the_bytes_never_depend_on_the_number_of_encoders) {
  const std::vector<float> signal = lesson_like(12 * short_piece + 3000);
  const encoded inline_encode = encode(signal, short_piece_frames, 0);
  for (const int workers : {1, 2, 8}) {
    EXPECT_EQ(encode(signal, short_piece_frames, workers).bytes, inline_encode.bytes) << workers << " encoders";
  }
}

TEST(sound_pieces, sound_beyond_full_scale_reaches_the_encoder_clipped) {
  std::vector<float> loud = lesson_like(3 * short_piece);
  for (auto& sample : loud) sample *= 2.5f;
  std::vector<float> clipped = loud;
  for (auto& sample : clipped) sample = std::clamp(sample, -1.0f, 1.0f);
  EXPECT_EQ(encode(loud, short_piece_frames, 2).bytes, encode(clipped, short_piece_frames, 2).bytes);
}

// The sound runs far ahead of its encoders and one fails: the side that
// adds is told, and nothing waits for room that will never come.
TEST(sound_pieces, a_failing_encoder_stops_the_sound_that_waits_for_room) {
  const codec_context like = open_like();
  const std::vector<float> signal = lesson_like(40 * short_piece);
  pipeline shared;
  const native_string name = native_from_ascii("test.mp4");
  sound_pieces pieces(*like, name, shared, 1, [](AVPacket*) { throw std::runtime_error("the disk is full"); },
                      short_piece_frames);
  const auto feed = [&] {
    for (std::size_t at = 0; at < signal.size(); at += 4000) {
      const float* planes[] = {signal.data() + at};
      pieces.add(planes, static_cast<int>(std::min<std::size_t>(4000, signal.size() - at)));
    }
    pieces.finish();
  };
  EXPECT_THROW(feed(), std::runtime_error);
  EXPECT_TRUE(shared.failed());
}

}  // namespace
}  // namespace quorvel::converter
