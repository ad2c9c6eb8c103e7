/*
 * Starts from the caller's preset and CRF, then adjusts CRF and references independently when the
 * opening shows few or mostly still pictures.
 */
#include "x264_choice.hpp"

#include "conversion_settings.hpp"

namespace quorvel::converter {
x264_choice choose_x264(const opening_pictures& seen, std::string_view preset, std::optional<int> crf) {
  x264_choice chosen{std::string(preset), 0, static_cast<double>(crf ? *crf : default_crf)};
  const bool change_driven = seen.rate < change_driven_below;
  const bool mostly_still = seen.changed < mostly_still_below;
  if (!change_driven && !mostly_still) return chosen;  // a camera: every picture moves all over

  // The low rate decides when both tests hold; a given CRF still lets the references change below.
  if (!crf) chosen.crf = change_driven ? change_driven_crf : mostly_still_crf;
  if (preset == default_preset) chosen.references = lesson_references;
  return chosen;
}

}  // namespace quorvel::converter
