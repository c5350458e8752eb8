#pragma once

// Callback records as single readable lines for the headless client: the record's name, then its
// fields as key=value, texts in double quotes. A name that belongs to an id follows it as a quoted
// word of its own (from=1 "Lobby"). Quoting escapes ", \ and control bytes (\n, \r, \t, \xNN), so a
// line never breaks and a script can split it; other bytes, UTF-8 included, pass through.

#include "protocol/CallbackRecords.h"

#include <string>
#include <string_view>

namespace qb {

// `text` in double quotes with the escapes above.
std::string QuoteText(std::string_view text);

// One line without a line end. A record shorter than its type's size gives the name followed by
// "malformed=1 size=<n>"; a type this program does not know gives "cb_unknown type=<n> size=<n>".
std::string FormatCallbackRecord(ByteSpan record);
inline std::string FormatCallbackRecord(const TCallbackRecord& record) {
    return FormatCallbackRecord(record.Bytes());
}

} // namespace qb
