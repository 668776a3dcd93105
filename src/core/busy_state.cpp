#include "core/busy_state.h"

namespace velmaro {

BusyStep PressPause(const BusyState& s) {
  BusyState next = s;
  next.bpmCarry = 0;
  next.busy = !s.busy;
  if (!s.busy) {
    if (!s.held) {
      next.savedBpm = s.bpm;
      next.bpm = 0;
      next.held = true;
    }
    return {next, kBusyCaption};
  }
  next.bpm = s.savedBpm;
  next.savedBpm = 0;
  next.held = false;
  next.timerOn = false;
  return {next, kRunningCaption};
}

BusyStep StartCorrection(const BusyState& s, float tempo, std::uint32_t duration) {
  BusyState held = s;
  held.savedBpm = s.bpm;
  held.held = true;  // also when bpm is 0: the correction then returns to 0
  held.bpm = tempo;
  held.timerInterval = duration;
  held.busy = false;
  BusyStep step = PressPause(held);  // finds the tempo held: only the flag, carry and caption change
  step.state.timerOn = true;
  return step;
}

BusyStep EndCorrection(const BusyState& s) {
  BusyState correcting = s;
  correcting.busy = true;
  return PressPause(correcting);  // continuing switches the timer off as well
}

float PerformerTempo(const BusyState& s) {
  return s.busy && s.held ? s.savedBpm : s.bpm;
}

}  // namespace velmaro
