/*
 * Splits the directory reply into entries as its bytes arrive. Feed alternates between reading one
 * length byte and gathering that many bytes into FEntry, which may take several calls. It then
 * decodes each finished entry into FList. FState leaves wrsReading once, on a final 0, a bad
 * length or too many entries, and keeps that value. TakeList hands the list over only after a
 * complete reply.
 */
#include "directory/WeblistReply.h"

#include <algorithm>

namespace qb {

TWeblistReplyParser::TWeblistReplyParser() : FList(std::make_unique<TWeblistList>()) {
    FEntry.reserve(WeblistEntryMaxLength);
}

TWeblistReplyState TWeblistReplyParser::Feed(ByteSpan bytes) {
    std::size_t pos = 0;
    while (FState == wrsReading && pos < bytes.size()) {
        if (FWanted == 0) {
            // The length byte is read as signed, so 128..255 end the list like any other bad value.
            const auto length = static_cast<std::int8_t>(bytes[pos++]);
            if (length == 0) {
                FState = wrsComplete;
            } else if (length < WeblistEntryMinLength || length > WeblistEntryMaxLength) {
                FState = wrsBadLength;
            } else if (FList->Count() >= MaxWeblistEntries) {
                FState = wrsTooLong;
            } else {
                FWanted = static_cast<std::size_t>(length);
                // ReadWeblistServer is told how many bytes follow the fixed server fields, which
                // is the part that grows with the entry length.
                FNameBytes = FWanted - WeblistServerFixedSize;
                FEntry.clear();
            }
            continue;
        }
        // An entry may be split across calls, so take only what this chunk still holds: with 30
        // wanted and 12 bytes left this takes 12, and the next call must supply the other 18.
        const std::size_t take = std::min(FWanted, bytes.size() - pos);
        FEntry.insert(FEntry.end(), bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                      bytes.begin() + static_cast<std::ptrdiff_t>(pos + take));
        pos += take;
        FWanted -= take;
        if (FWanted == 0) {
            TByteReader reader(FEntry);
            FList->Add(MakeWeblistEntry(ReadWeblistServer(reader, FNameBytes)));
        }
    }
    return FState;
}

std::unique_ptr<TWeblistList> TWeblistReplyParser::TakeList() {
    std::unique_ptr<TWeblistList> list;
    if (FState == wrsComplete) {
        list = std::move(FList);
        FList = std::make_unique<TWeblistList>();
    } else {
        FList->Clear();
    }
    return list;
}

} // namespace qb
