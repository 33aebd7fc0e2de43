#pragma once
// The management-query helper shared by the device facts and the adapter list: runs one query of
// the system's query service (namespace root\cimv2, through dvPlatform().Facts()) and lays the
// answer out as a record, one array per property with one element per object found:
//
//   TRtcRecord result;
//   int count = 0;
//   if (ManagementQuery("SELECT Index, Name FROM Win32_NetworkAdapter", result, count))
//       for (int i = 0; i < count; ++i)
//           use(result.asArray("Name")->asText(i));      // a null element for a null value
//
// List values arrive as one text separated by "|" ({"a", "b"} becomes a|b). All queries of the
// process run one at a time under the helper's lock.

#include "dvRecord.h"

#include <string>

// False when the query raised (a bad query, an unknown class, the service failing); true when it
// ran, also when it found nothing. aResult is emptied first and left in AutoCreate mode.
bool ManagementQuery(const std::string& aQuery, TRtcRecord& aResult, int& aCount);

// The clean-up applied to every value: "{\"" and "\"}" removed, "\", \"" replaced by "|".
std::string ManagementValueText(const std::string& aValue);
