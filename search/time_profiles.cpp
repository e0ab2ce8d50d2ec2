// The time allotment of the profile set: the classic rule (timeman.h) or the
// modern profile's time manager (modern_timeman.h). Apart from both, so that
// neither includes the other.
#include "base/settings.h"
#include "search/modern_timeman.h"
#include "search/timeman.h"

TimeAllotment AllotTime(const TimeInputs &in) {
  if (Settings.profile.load() == ProfileModern && in.depthLimit == 0) return ModernAllotTime(in);
  return ClassicAllotTime(in);
}
