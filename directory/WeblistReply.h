#pragma once

// Incremental reader of the directory's reply: a sequence of entries, each a length byte M (15..45)
// and M bytes, ended by a length byte 0. Bytes are fed as they arrive from the socket.

#include "base/Bytes.h"
#include "directory/Weblist.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qb {

enum TWeblistReplyState : std::uint8_t {
    wrsReading,   // more bytes wanted
    wrsComplete,  // the final length byte 0 arrived: the list is whole
    wrsBadLength, // a length byte outside 15..45 other than 0
    wrsTooLong    // more entries than MaxWeblistEntries
};

// A list longer than any real directory has; a peer that sends more is not a directory.
constexpr std::size_t MaxWeblistEntries = 100000;

class TWeblistReplyParser {
public:
    TWeblistReplyParser();

    // Consumes bytes and returns the state. Once the state is not wrsReading, further bytes are
    // ignored (the connection is closed after the final byte).
    TWeblistReplyState Feed(ByteSpan bytes);
    TWeblistReplyState State() const noexcept { return FState; }
    // True while an entry has been begun but not finished: a connection ending now cut it short.
    bool InsideEntry() const noexcept { return FWanted != 0; }
    std::size_t Count() const noexcept { return FList->Count(); }

    // The list, handed over only when the reply was complete; nullptr otherwise (the entries read so
    // far are dropped). The parser is empty afterwards.
    std::unique_ptr<TWeblistList> TakeList();

private:
    TWeblistReplyState FState = wrsReading;
    std::size_t FWanted = 0; // bytes of the current entry still to come; 0 when a length byte is next
    std::size_t FNameBytes = 0;
    std::vector<std::uint8_t> FEntry; // the current entry's bytes so far
    std::unique_ptr<TWeblistList> FList;
};

} // namespace qb
