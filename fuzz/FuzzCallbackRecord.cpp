// A callback record as the headless client or the remote control meets it: any bytes, of any length and
// any type code. The line it becomes stays one line starting with a record name; a record a reader
// accepts, written back and read again, gives the same record (the first pass may change texts that the
// peers' code page cannot carry, the second must not change anything).

#include "app/RecordFormat.h"
#include "protocol/CallbackLayout.h"

#include <cstdlib>
#include <string>
#include <type_traits>

namespace {

using namespace qb;

template <class T> void RoundTrip(ByteSpan input) {
    const auto fields = ReadCallbackRecord<T>(input);
    if (!fields) {
        if (input.size() >= T::Size) std::abort(); // the type code matched, so only the size may refuse
        return;
    }
    const TCallbackRecord written = MakeCallbackRecord(*fields);
    if (written.Type() != T::Type || written.Size() < T::Size) std::abort();
    const auto again = ReadCallbackRecord<T>(written);
    if (!again || MakeCallbackRecord(*again) != written) std::abort();
    if (FormatCallbackRecord(written) != FormatCallbackRecord(MakeCallbackRecord(*again))) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteSpan input(data, size);

    const std::string line = FormatCallbackRecord(input);
    if (line.rfind("cb_", 0) != 0 || line.find_first_of("\r\n") != std::string::npos) std::abort();

    if (size >= CallbackCodeSize) {
        const std::uint32_t type = LoadLE<std::uint32_t>(input, 0);
        const bool known = VisitCallbackStruct(type, [&]<class T>(std::type_identity<T>) { RoundTrip<T>(input); });
        if (known != !CallbackTypeName(type).empty()) std::abort();
    }
    return 0;
}
