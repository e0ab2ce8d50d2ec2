/*
 * Holds the shared protocol state and carries out postponed table clearing.
 */
#include "protocol/xboard/state.h"

#include "base/output.h"
#include "search/search.h"

XboardStateRecord XboardState;

void ClearTablesIfPending() {
  // The exchange also resets the flag, so repeated requests clear once.
  if (XboardState.clearTablesPending.exchange(false)) ClearSearchMemory();
}
