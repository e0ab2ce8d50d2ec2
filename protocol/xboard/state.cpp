#include "protocol/xboard/state.h"

#include "base/output.h"
#include "search/hash.h"
#include "search/ordering.h"

struct ProtocolState ProtocolState;

void ClearSearchTables() {
  ResetHistory();
  ResetKillers();
  ClearHash();
  LogPrint(LogGreen, "Cleared the hash table, history and killers\n");
}

void ClearTablesIfPending() {
  if (ProtocolState.clearTablesPending.exchange(false)) ClearSearchTables();
}
