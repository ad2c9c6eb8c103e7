/*
 * Finds how many pictures an H.264 stream may hold back for reordering by parsing its first
 * sequence parameter set, taken from either an avcC record or Annex B data. The fields have
 * variable lengths, so even unused ones must be read in order to reach those that matter. The
 * stream's own statement wins; without one the depth is bounded by how many frames fit the level's
 * picture buffer. No result means that no set was found or that it could not be read.
 */
#include "h264_reorder.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace quorvel::converter {
namespace {

// Thrown when the bits run out or a value is out of bounds; depth_from_sps catches it and gives no
// result.
struct truncated {};

// Reads a parameter set's bits, emulation prevention bytes removed.
class bit_reader {
 public:
  // The bytes 00 00 03 01 are stored as 00 00 01. The count of zeros restarts after a dropped 03,
  // so a second guard right behind the first is found too.
  bit_reader(const std::uint8_t* data, std::size_t size) {
    int zeros = 0;
    for (std::size_t i = 0; i < size; ++i) {
      // 00 00 03 guards the byte after it; the 03 is not data.
      if (zeros >= 2 && data[i] == 3) {
        zeros = 0;
        continue;
      }
      zeros = data[i] == 0 ? zeros + 1 : 0;
      bytes_.push_back(data[i]);
    }
  }

  unsigned bit() {
    if (at_ >= bytes_.size() * 8) throw truncated{};
    const unsigned value = (bytes_[at_ / 8] >> (7 - at_ % 8)) & 1u;
    ++at_;
    return value;
  }
  std::uint32_t bits(int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 1 | bit();
    return value;
  }
  // Unsigned Exp-Golomb: as many bits follow the first 1 as zeros came before it. 00101 has two
  // zeros, so it gives 4 - 1 + 1 = 4. Up to 31 zeros the result fits 32 bits.
  std::uint32_t ue() {
    int zeros = 0;
    while (bit() == 0) {
      if (++zeros > 31) throw truncated{};
    }
    return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + bits(zeros));
  }
  // Codes 1, 2, 3, 4 stand for 1, -1, 2, -2.
  std::int32_t se() {
    const std::uint32_t code = ue();
    return (code & 1) ? static_cast<std::int32_t>((code + 1) / 2) : -static_cast<std::int32_t>(code / 2);
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

void skip_scaling_list(bit_reader& in, int size) {
  int last = 8, next = 8;
  for (int i = 0; i < size; ++i) {
    // Once a delta brings `next` to 0 (8 with a delta of -8, say), the rest of the list repeats
    // the last value and takes no bits, so reading on would lose the position.
    if (next != 0) next = (last + in.se() + 256) % 256;
    last = next == 0 ? last : next;
  }
}

void skip_hrd_parameters(bit_reader& in) {
  const std::uint32_t count = in.ue() + 1;
  // The standard allows 32 entries at most; a larger count means damaged data and would only keep
  // the loop busy.
  if (count > 32) throw truncated{};
  in.bits(8);
  for (std::uint32_t i = 0; i < count; ++i) {
    in.ue();
    in.ue();
    in.bit();
  }
  in.bits(20);
}

// The decoded picture buffer's size in macroblocks, by level_idc.
int largest_buffer(int level_idc, bool level_1b) {
  // Level 1b can be written as level_idc 11, which the table would give 900.
  if (level_1b) return 396;
  static constexpr std::array<std::pair<int, int>, 20> table = {{{9, 396},     {10, 396},     {11, 900},
                                                                  {12, 2376},   {13, 2376},    {20, 2376},
                                                                  {21, 4752},   {22, 8100},    {30, 8100},
                                                                  {31, 18000},  {32, 20480},   {40, 32768},
                                                                  {41, 32768},  {42, 34816},   {50, 110400},
                                                                  {51, 184320}, {52, 184320},  {60, 696320},
                                                                  {61, 696320}, {62, 696320}}};
  for (const auto& [level, macroblocks] : table) {
    if (level == level_idc) return macroblocks;
  }
  // Zero marks a level outside the table; the caller then assumes the deepest reordering.
  return 0;
}

std::optional<int> depth_from_sps(const std::uint8_t* nal, std::size_t size) {
  constexpr int most = 16;
  try {
    // is_sps has already made sure of more than four bytes, so the header can be skipped and the
    // three fixed bytes after it exist.
    bit_reader in(nal + 1, size - 1);  // past the NAL header
    const auto profile = in.bits(8);
    const auto constraints = in.bits(8);
    const auto level = static_cast<int>(in.bits(8));
    in.ue();  // seq_parameter_set_id
    const bool high = profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 ||
                      profile == 83 || profile == 86 || profile == 118 || profile == 128 || profile == 138 ||
                      profile == 139 || profile == 134 || profile == 135;
    if (high) {
      if (in.ue() == 3) in.bit();  // separate_colour_plane_flag
      in.ue();
      in.ue();
      in.bit();
      if (in.bit()) {  // seq_scaling_matrix_present_flag
        for (int i = 0; i < 8; ++i) {
          if (in.bit()) skip_scaling_list(in, i < 6 ? 16 : 64);
        }
      }
    }
    in.ue();  // log2_max_frame_num_minus4
    const auto order_type = in.ue();
    if (order_type == 0) {
      in.ue();
    } else if (order_type == 1) {
      in.bit();
      in.se();
      in.se();
      const auto cycle = in.ue();
      // The standard's limit; a larger count is damage and gives no result.
      if (cycle > 255) return std::nullopt;
      for (std::uint32_t i = 0; i < cycle; ++i) in.se();
    }
    in.ue();  // max_num_ref_frames
    in.bit();
    const auto width_mbs = in.ue() + 1;
    const auto height_units = in.ue() + 1;
    const bool frames_only = in.bit();
    // Baseline has no B-pictures, and this order type shows pictures as decoded.
    if (profile == 66 || order_type == 2) return 0;
    // One more flag is present only when the stream may hold fields.
    if (!frames_only) in.bit();
    in.bit();
    if (in.bit()) {  // frame_cropping_flag
      for (int i = 0; i < 4; ++i) in.ue();
    }
    if (in.bit()) {  // vui_parameters_present_flag
      // Each `&&` reads on only when the flag before it is set. An aspect ratio code of 255 is
      // followed by a width and a height of 16 bits each.
      if (in.bit() && in.bits(8) == 255) in.bits(32);  // aspect ratio
      if (in.bit()) in.bit();                            // overscan
      if (in.bit()) {                                    // video signal type
        in.bits(4);
        if (in.bit()) in.bits(24);
      }
      if (in.bit()) {  // chroma location
        in.ue();
        in.ue();
      }
      if (in.bit()) {  // timing
        in.bits(32);
        in.bits(32);
        in.bit();
      }
      const bool nal_hrd = in.bit();
      if (nal_hrd) skip_hrd_parameters(in);
      const bool vcl_hrd = in.bit();
      if (vcl_hrd) skip_hrd_parameters(in);
      if (nal_hrd || vcl_hrd) in.bit();
      in.bit();  // pic_struct_present_flag
      if (in.bit()) {  // bitstream_restriction_flag: the stream says
        in.bit();
        in.ue();
        in.ue();
        in.ue();
        in.ue();
        // After the flag and four limits on sizes and motion vectors comes max_num_reorder_frames,
        // the depth itself.
        return static_cast<int>(std::min<std::uint32_t>(in.ue(), most));
      }
    }
    // These profiles signal level 1b as level 11 with the fourth constraint flag set.
    const bool level_1b = level == 11 && (constraints & 0x10) != 0 && (profile == 77 || profile == 88);
    const int buffer = largest_buffer(level, level_1b);
    // Without frames_only a height unit covers two rows of macroblocks. 1920x1088 is 120 x 68 =
    // 8160 macroblocks; level 40 holds 32768, so the depth is 4.
    const std::uint64_t frame_mbs = std::uint64_t{width_mbs} * height_units * (frames_only ? 1 : 2);
    // With no usable bound the deepest is taken, which also keeps the division below from a zero
    // divisor.
    if (buffer == 0 || frame_mbs == 0) return most;
    return static_cast<int>(std::min<std::uint64_t>(buffer / frame_mbs, most));
  } catch (const truncated&) {
    return std::nullopt;
  }
}

bool is_sps(const std::uint8_t* nal, std::size_t size) { return size > 4 && (nal[0] & 0x1f) == 7; }

}  // namespace

std::optional<int> h264_reorder_depth(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size == 0) return std::nullopt;
  // A leading 1 is avcC's version; an Annex B start code begins with 0.
  if (data[0] == 1 && size > 8) {
    // avcC: version, profile, compatibility, level, length size, SPS count.
    const std::size_t length = std::size_t{data[6]} << 8 | data[7];
    // The stated length is checked against the data before the set is touched. Only the first set
    // is used.
    if ((data[5] & 0x1f) > 0 && 8 + length <= size && is_sps(data + 8, length)) return depth_from_sps(data + 8, length);
    return std::nullopt;
  }
  // Annex B: each unit after a 00 00 01 start code.
  for (std::size_t i = 0; i + 3 < size; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    const std::size_t start = i + 3;
    std::size_t end = start;
    while (end + 2 < size && !(data[end] == 0 && data[end + 1] == 0 && (data[end + 2] == 1 || data[end + 2] == 0))) ++end;
    // The scan needs three bytes to see a start code, so when it runs out the unit includes the
    // last two bytes as well.
    if (end + 2 >= size) end = size;
    if (is_sps(data + start, end - start)) return depth_from_sps(data + start, end - start);
    // The loop's own increment then lands on `end`, where the next start code or its leading zeros
    // begin.
    i = end - 1;
  }
  return std::nullopt;
}

}  // namespace quorvel::converter
