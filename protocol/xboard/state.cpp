#include "protocol/xboard/state.h"

#include "base/output.h"
#include "search/search.h"

struct ProtocolState ProtocolState;

void ClearTablesIfPending() {
  if (ProtocolState.clearTablesPending.exchange(false)) ClearSearchMemory();
}
