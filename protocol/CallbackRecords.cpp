/*
 * Builds and reads callback records, which are byte records that start with a uint32 type code. A
 * table of the record types, with their names and sizes, backs the lookup functions.
 * MakeCallbackRecord fills a zeroed TRecordOut of the type's size by running Encode over each row
 * of CallbackLayout<T>. ReadCallbackRecord checks the size and type, then runs Decode over the
 * same rows through a TRecordIn. Both templates are explicitly instantiated below for each field
 * struct, so their definitions stay in this file. Compile-time checks keep the field structs in
 * step with the table and keep every fixed-size row inside its record.
 */
#include "protocol/CallbackRecords.h"

#include "base/LogFile.h"
#include "base/WireText.h"
#include "protocol/CallbackLayout.h"
#include "protocol/Notifications.h"

#include <algorithm>
#include <exception>
#include <tuple>
#include <utility>

namespace qb {

namespace {

constexpr TCallbackTypeInfo TypeTable[] = {
    {cb_CommandReply, "cb_CommandReply", CbCommandReplySize, false},
    {cb_close, "cb_close", CbCloseSize, false},
    {cb_connecting, "cb_connecting", CbConnectingSize, false},
    {cb_NewChannel, "cb_NewChannel", CbNewChannelSize, false},
    {cb_DeleteChannel, "cb_DeleteChannel", CbDeleteChannelSize, false},
    {cb_NewPlayer, "cb_NewPlayer", CbNewPlayerSize, false},
    {cb_DeletePlayer, "cb_DeletePlayer", CbDeletePlayerSize, false},
    {cb_PlayerSwitchChannel, "cb_PlayerSwitchChannel", CbPlayerSwitchChannelSize, false},
    {cb_ChannelPasswordChanged, "cb_ChannelPasswordChanged", CbChannelPasswordChangedSize, false},
    {cb_initDone, "cb_initDone", CbInitDoneSize, false},
    {cb_ChannelChanged, "cb_ChannelChanged", CbChannelChangedSize, false},
    {cb_AdminRegisterOk, "cb_AdminRegisterOk", CbAdminRegisterOkSize, false},
    {cb_PlayerFlagsChanged, "cb_PlayerFlagsChanged", CbPlayerFlagsChangedSize, false},
    {cb_ChannelPrivilegeChanged, "cb_ChannelPrivilegeChanged", CbChannelPrivilegeChangedSize, false},
    {cb_PlayerPrivilegeChanged, "cb_PlayerPrivilegeChanged", CbPlayerPrivilegeChangedSize, false},
    {cb_TextMessage, "cb_TextMessage", CbTextMessageSize, false},
    {cb_SpeakStartStop, "cb_SpeakStartStop", CbSpeakStartStopSize, false},
    {cb_ShowReconnect, "cb_ShowReconnect", CbShowReconnectSize, false},
    {cb_PlayerConnectionInfo, "cb_PlayerConnectionInfo", CbPlayerConnectionInfoSize, false},
    {cb_ServerInfo, "cb_ServerInfo", CbServerInfoSize, false},
    {cb_PlayerMuted, "cb_PlayerMuted", CbPlayerMutedSize, false},
    {cb_ServerPropertiesChanged, "cb_ServerPropertiesChanged", CbServerPropertiesChangedSize, false},
    {cb_BanList, "cb_BanList", CbBanListMinSize, true},
    {cb_PlayerMovedToChannel, "cb_PlayerMovedToChannel", CbPlayerMovedToChannelSize, false},
    {cb_CommandLine, "cb_CommandLine", CbCommandLineSize, false},
    {cb_RemoteDisconnect, "cb_RemoteDisconnect", CbRemoteDisconnectSize, false},
    {cb_RemoteConnect, "cb_RemoteConnect", CbRemoteConnectSize, false},
    {cb_NextChannel, "cb_NextChannel", CbNextChannelSize, false},
    {cb_PreviousChannel, "cb_PreviousChannel", CbPreviousChannelSize, false},
    {cb_ConnectBookmark, "cb_ConnectBookmark", CbConnectBookmarkSize, false},
    {cb_Closed, "cb_Closed", CbClosedSize, false},
};

const TCallbackTypeInfo* FindType(std::uint32_t type) noexcept {
    // This is a linear search. A code with no row, such as 11, gives nullptr, so CallbackTypeName
    // returns "" and CallbackRecordSize returns 0.
    auto it = std::find_if(std::begin(TypeTable), std::end(TypeTable),
                           [type](const TCallbackTypeInfo& info) { return info.Type == type; });
    return it == std::end(TypeTable) ? nullptr : &*it;
}

// A zero-filled record of a fixed size with its type code in place. Every row of the layout tables lies
// inside its type's size (checked below at compile time), so the stores cannot fall outside.
class TRecordOut {
public:
    // The zero fill is what gives bytes not covered by any row, such as zero rows, their value.
    // The type code always takes offset 0.
    TRecordOut(TCallbackType type, std::size_t size) : FBytes(size, 0) { StoreLE<std::uint32_t>(FBytes, 0, type); }

    template <WireInteger T> void Put(std::size_t offset, T value) { StoreLE<T>(FBytes, offset, value); }
    template <std::size_t N> void PutWords(std::size_t offset, const std::array<std::uint16_t, N>& words) {
        for (std::size_t i = 0; i < N; ++i)
            StoreLE<std::uint16_t>(FBytes, offset + 2 * i, words[i]);
    }
    void Chars(std::size_t offset, std::size_t arraySize, std::string_view text) {
        WriteCharArray(FBytes, offset, arraySize, text);
    }
    void Str(std::size_t offset, std::size_t capacity, std::string_view text) {
        WriteStrN(FBytes, offset, capacity, text);
    }
    // A str[N] of UTF-8 bytes, for texts that come from this machine and never reach a peer as they are.
    void Utf8Str(std::size_t offset, std::size_t capacity, std::string_view text) {
        // The length prefix is a single byte, so the text is capped at 255 bytes even when the
        // capacity is larger.
        const std::string_view cut = CutUtf8(text, std::min<std::size_t>(capacity, 255));
        FBytes[offset] = static_cast<std::uint8_t>(cut.size());
        // The text bytes start right after the length byte, at offset + 1.
        std::copy(cut.begin(), cut.end(), FBytes.begin() + static_cast<std::ptrdiff_t>(offset + 1));
    }
    void Channel(std::size_t offset, const TChannelRecord& channel) {
        // The writer only sees ChannelCallbackSize bytes from the offset. For cb_ChannelChanged,
        // this is what keeps the first channel's part clear of the second channel.
        TByteWriter writer(MutableByteSpan(FBytes).subspan(offset, ChannelCallbackSize));
        WriteChannelCallbackPart(writer, channel);
    }
    void Raw(std::size_t offset, ByteSpan bytes) {
        // Raw does no sizing of its own. The record must already have room, which RecordSize
        // provides for cb_BanList and MakeRawCallbackRecord provides by sizing to the body.
        if (!bytes.empty()) std::copy(bytes.begin(), bytes.end(), FBytes.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    // Take moves the bytes out and leaves this object empty, so it is called once, after all
    // stores.
    TCallbackRecord Take() { return TCallbackRecord(std::move(FBytes)); }

private:
    std::vector<std::uint8_t> FBytes;
};

// A non-owning view: the bytes passed in must outlive every read through it.
class TRecordIn {
public:
    explicit TRecordIn(ByteSpan bytes) noexcept : FBytes(bytes) {}

    template <WireInteger T> T Get(std::size_t offset) const noexcept { return LoadLE<T>(FBytes, offset); }
    template <std::size_t N> void GetWords(std::size_t offset, std::array<std::uint16_t, N>& words) const noexcept {
        for (std::size_t i = 0; i < N; ++i)
            words[i] = LoadLE<std::uint16_t>(FBytes, offset + 2 * i);
    }
    std::string Chars(std::size_t offset, std::size_t arraySize) const {
        return ReadCharArray(FBytes, offset, arraySize);
    }
    std::string Str(std::size_t offset, std::size_t capacity) const { return ReadStrN(FBytes, offset, capacity); }
    std::string Utf8Str(std::size_t offset, std::size_t capacity) const {
        if (offset >= FBytes.size()) return {};
        // The length is clamped to the stored length byte, the capacity and the bytes left after
        // the prefix. For example, a length byte of 200 at offset 250 of a 260-byte record gives
        // min(200, capacity, 9) = 9.
        const std::size_t length = std::min({std::size_t{FBytes[offset]}, capacity, FBytes.size() - offset - 1});
        return {reinterpret_cast<const char*>(FBytes.data() + offset + 1), length};
    }
    TChannelRecord Channel(std::size_t offset) const {
        TByteReader reader(FBytes.subspan(offset, ChannelCallbackSize));
        return ReadChannelCallbackPart(reader);
    }
    // Everything from the offset to the end of the record, so a tail row takes all trailing bytes.
    ByteSpan From(std::size_t offset) const noexcept { return FBytes.subspan(offset); }

private:
    ByteSpan FBytes;
};

// ---- Writing and reading one row of a layout ----

template <class T, class M> void Encode(TRecordOut& out, const T& v, const TCbIntRow<T, M>& row) {
    // The member's own type M sets the wire width. For example, an int16 member stores two bytes.
    out.Put<M>(row.Offset, v.*row.Member);
}
template <class T, class M> void Decode(const TRecordIn& in, T& v, const TCbIntRow<T, M>& row) {
    v.*row.Member = in.Get<M>(row.Offset);
}

template <class T> void Encode(TRecordOut& out, const T& v, const TCbTextRow<T>& row) {
    // The row's Kind picks the encoding. A kind not listed in the switch stores nothing and leaves
    // the field zero.
    switch (row.Kind) {
    case TCbTextKind::CharArray:
        out.Chars(row.Offset, row.Capacity, v.*row.Member);
        break;
    case TCbTextKind::CodePageStr:
        out.Str(row.Offset, row.Capacity, v.*row.Member);
        break;
    case TCbTextKind::Utf8Str:
        out.Utf8Str(row.Offset, row.Capacity, v.*row.Member);
        break;
    }
}
template <class T> void Decode(const TRecordIn& in, T& v, const TCbTextRow<T>& row) {
    switch (row.Kind) {
    case TCbTextKind::CharArray:
        v.*row.Member = in.Chars(row.Offset, row.Capacity);
        break;
    case TCbTextKind::CodePageStr:
        v.*row.Member = in.Str(row.Offset, row.Capacity);
        break;
    case TCbTextKind::Utf8Str:
        v.*row.Member = in.Utf8Str(row.Offset, row.Capacity);
        break;
    }
}

template <class T, std::size_t N> void Encode(TRecordOut& out, const T& v, const TCbWordsRow<T, N>& row) {
    out.PutWords(row.Offset, v.*row.Member);
}
template <class T, std::size_t N> void Decode(const TRecordIn& in, T& v, const TCbWordsRow<T, N>& row) {
    in.GetWords(row.Offset, v.*row.Member);
}

template <class T> void Encode(TRecordOut& out, const T& v, const TCbChannelRow<T>& row) {
    out.Channel(row.Offset, v.*row.Member);
}
template <class T> void Decode(const TRecordIn& in, T& v, const TCbChannelRow<T>& row) {
    v.*row.Member = in.Channel(row.Offset);
}

template <class T> void Encode(TRecordOut& out, const T& v, const TCbTailRow<T>& row) {
    out.Raw(row.Offset, v.*row.Member);
}
template <class T> void Decode(const TRecordIn& in, T& v, const TCbTailRow<T>& row) {
    // For TCbBanList, this copies every byte past the fixed part, so the entries keep their length
    // without a stored size.
    ByteSpan tail = in.From(row.Offset);
    (v.*row.Member).assign(tail.begin(), tail.end());
}

// A new record is zero-filled, and a reader has nothing to take from these bytes or from line texts.
template <class T> void Encode(TRecordOut&, const T&, const TCbZeroRow&) {}
template <class T> void Decode(const TRecordIn&, T&, const TCbZeroRow&) {}
template <class T> void Encode(TRecordOut&, const T&, const TCbLineTextRow<T>&) {}
template <class T> void Decode(const TRecordIn&, T&, const TCbLineTextRow<T>&) {}

// The field structs are the type table, row for row.
template <std::size_t... I> constexpr bool StructsMatchTypeTable(std::index_sequence<I...>) {
    // The fold checks the count first, then each index's Type and Size against the table at the
    // same index.
    return sizeof...(I) == std::size(TypeTable) &&
           ((std::tuple_element_t<I, TCallbackFieldStructs>::Type == TypeTable[I].Type &&
             std::tuple_element_t<I, TCallbackFieldStructs>::Size == TypeTable[I].Size) &&
            ...);
}
static_assert(StructsMatchTypeTable(std::make_index_sequence<std::tuple_size_v<TCallbackFieldStructs>>{}));

// Rows without bytes of their own (line texts, a tail) are not stores of a fixed size.
constexpr bool Inside(TCbByteSpan span, std::size_t size) {
    // A row with no bytes of its own always passes. Any other row must start after the 4-byte type
    // code and end within the size. For example, a 4-byte row at offset 12 of a 16-byte record
    // passes (12 ≥ 4, 16 ≤ 16), while one at offset 14 fails.
    return span.Size == 0 || (span.Offset >= CallbackCodeSize && span.Offset + span.Size <= size);
}
template <class T> constexpr bool RowsInside() {
    return std::apply([](const auto&... row) { return (Inside(RowBytes(row), T::Size) && ...); }, CallbackLayout<T>);
}
// The pointer only carries the type pack and is never dereferenced, which is why the check passes
// nullptr.
template <class... T> constexpr bool AllRowsInside(std::tuple<T...>*) {
    return (RowsInside<T>() && ...);
}
static_assert(AllRowsInside(static_cast<TCallbackFieldStructs*>(nullptr)));

template <class T> std::size_t RecordSize(const T&) noexcept {
    return T::Size;
}
// This non-template overload wins for TCbBanList. For example, 10 entry bytes give an 18-byte
// record.
std::size_t RecordSize(const TCbBanList& v) noexcept {
    return CbBanListMinSize + v.Entries.size();
}

} // namespace

std::span<const TCallbackTypeInfo> CallbackTypes() noexcept {
    return TypeTable;
}

std::string_view CallbackTypeName(std::uint32_t type) noexcept {
    const TCallbackTypeInfo* info = FindType(type);
    return info ? info->Name : std::string_view();
}

std::size_t CallbackRecordSize(std::uint32_t type) noexcept {
    const TCallbackTypeInfo* info = FindType(type);
    return info ? info->Size : 0;
}

std::uint32_t TCallbackRecord::Type() const noexcept {
    // The length check comes first so that a record under 4 bytes is never read past its end.
    return FBytes.size() < CallbackCodeSize ? NoCallbackType : LoadLE<std::uint32_t>(FBytes, 0);
}

template <CallbackFields T> TCallbackRecord MakeCallbackRecord(const T& fields) {
    TRecordOut out(T::Type, RecordSize(fields));
    // The comma fold runs the rows left to right, in the order the layout lists them.
    std::apply([&](const auto&... row) { (Encode(out, fields, row), ...); }, CallbackLayout<T>);
    return out.Take();
}

template <CallbackFields T> std::optional<T> ReadCallbackRecord(ByteSpan record) {
    // The size check runs before the load. Every T::Size is at least 4, so the type code is always
    // inside the record. For cb_BanList, only the 8-byte minimum is required.
    if (record.size() < T::Size || LoadLE<std::uint32_t>(record, 0) != T::Type) return std::nullopt;
    // Members whose rows decode nothing, such as zero rows and line texts, keep their default
    // values.
    T fields;
    const TRecordIn in(record);
    std::apply([&](const auto&... row) { (Decode(in, fields, row), ...); }, CallbackLayout<T>);
    return fields;
}

// Explicit instantiation keeps the template bodies in this file. A field struct without a line
// here links only if some other file instantiates it.
#define QB_CALLBACK_FIELDS(T)                                                                                          \
    template TCallbackRecord MakeCallbackRecord<T>(const T&);                                                          \
    template std::optional<T> ReadCallbackRecord<T>(ByteSpan);

QB_CALLBACK_FIELDS(TCbCommandReply)
QB_CALLBACK_FIELDS(TCbClose)
QB_CALLBACK_FIELDS(TCbConnecting)
QB_CALLBACK_FIELDS(TCbNewChannel)
QB_CALLBACK_FIELDS(TCbDeleteChannel)
QB_CALLBACK_FIELDS(TCbNewPlayer)
QB_CALLBACK_FIELDS(TCbDeletePlayer)
QB_CALLBACK_FIELDS(TCbPlayerSwitchChannel)
QB_CALLBACK_FIELDS(TCbChannelPasswordChanged)
QB_CALLBACK_FIELDS(TCbInitDone)
QB_CALLBACK_FIELDS(TCbChannelChanged)
QB_CALLBACK_FIELDS(TCbAdminRegisterOk)
QB_CALLBACK_FIELDS(TCbPlayerFlagsChanged)
QB_CALLBACK_FIELDS(TCbChannelPrivilegeChanged)
QB_CALLBACK_FIELDS(TCbPlayerPrivilegeChanged)
QB_CALLBACK_FIELDS(TCbTextMessage)
QB_CALLBACK_FIELDS(TCbSpeakStartStop)
QB_CALLBACK_FIELDS(TCbShowReconnect)
QB_CALLBACK_FIELDS(TCbPlayerConnectionInfo)
QB_CALLBACK_FIELDS(TCbServerInfo)
QB_CALLBACK_FIELDS(TCbPlayerMuted)
QB_CALLBACK_FIELDS(TCbServerPropertiesChanged)
QB_CALLBACK_FIELDS(TCbBanList)
QB_CALLBACK_FIELDS(TCbPlayerMovedToChannel)
QB_CALLBACK_FIELDS(TCbCommandLine)
QB_CALLBACK_FIELDS(TCbRemoteDisconnect)
QB_CALLBACK_FIELDS(TCbRemoteConnect)
QB_CALLBACK_FIELDS(TCbNextChannel)
QB_CALLBACK_FIELDS(TCbPreviousChannel)
QB_CALLBACK_FIELDS(TCbConnectBookmark)
QB_CALLBACK_FIELDS(TCbClosed)

#undef QB_CALLBACK_FIELDS

std::vector<TBanListEntry> ReadBanListEntries(const TCbBanList& record) {
    // The Count and the raw entry bytes go straight to ParseBanEntries, which does the walking and
    // the cut-off handling.
    return ParseBanEntries(record.Count, record.Entries);
}

TCallbackRecord MakeRawCallbackRecord(TCallbackType type, ByteSpan body) {
    // The body is copied right after the type code. For example, cb_ServerInfo's 76 reply bytes
    // give 4 + 76 = 80 bytes, which is CbServerInfoSize.
    TRecordOut out(type, CallbackCodeSize + body.size());
    out.Raw(CallbackCodeSize, body);
    return out.Take();
}

bool DoCallback(const TCallbackSink& sink, ByteSpan record) {
    // An empty std::function is never called, so the result is false without invoking anything.
    if (!sink) return false;
    try {
        // The sink's own result is returned. The pointer is into `record`, so it is valid only for
        // the duration of the call.
        return sink(record.data(), record.size());
    } catch (const std::exception& e) {
        // The exception is logged with its class name and message. Control then falls through to
        // the false return, so no exception leaves DoCallback.
        LogFmt(lvError, lcAll, "TClient.DoCallback", "exception %1: %2",
               {ExceptionClassName(e), std::string_view(e.what())});
    } catch (...) {
        // Anything not derived from std::exception is logged as "unknown" with an empty message.
        LogFmt(lvError, lcAll, "TClient.DoCallback", "exception %1: %2", {"unknown", ""});
    }
    return false;
}

} // namespace qb
