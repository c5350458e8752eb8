// Key binding files through the hot-key engine's import: a failed import is reported once and a successful
// one not at all; whatever combos it kept export to a file that imports completely, with the same combos
// where the peers' code page has every character of their names and parameters (bytes it cannot read come
// in as U+FFFD and go out as "?"), and the file form is stable once it has been through the engine. Byte 0
// chooses whether an interceptor renames the keys; the rest is the file.

#include "base/WireText.h"
#include "fuzz/FuzzScratch.h"
#include "tests/input/KeyPressFakes.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace qb;
using Bytes = std::vector<std::uint8_t>;

const qb::fuzz::TScratch& Scratch() {
    static const qb::fuzz::TScratch scratch("keys");
    return scratch;
}

void WriteFile(const fs::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<TKeyCombo> CombosOf(const TClientKeyPressBase& engine) {
    std::vector<TKeyCombo> out;
    for (int i = 0; i < engine.ComboCount(); ++i)
        out.push_back(*engine.GetCombo(i));
    return out;
}

// Imports `path` into a fresh engine; the import's answer and the messages it reported.
struct TImport {
    bool Complete = false;
    std::size_t Reports = 0;
    std::vector<TKeyCombo> Combos;
    Bytes Exported;
};

TImport Import(const fs::path& path, bool withInterceptor) {
    qb::testing::TEngineHarness harness;
    if (withInterceptor) harness.Engine.AssignInterceptor(InterceptorEvdev);
    qb::testing::TErrorBoxes boxes;
    TImport result;
    result.Complete = harness.Engine.ImportKeys(path);
    result.Reports = boxes.Messages.size();
    result.Combos = CombosOf(harness.Engine);
    const fs::path exported = path.string() + ".out";
    if (!harness.Engine.ExportKeys(exported)) std::abort();
    result.Exported = ReadFile(exported);
    if (result.Exported != harness.Engine.KeyBindingFile()) std::abort();
    return result;
}

bool Representable(const std::vector<TKeyCombo>& combos) {
    const TTextCodec codec = PeerCodec();
    for (const TKeyCombo& combo : combos) {
        for (const TKeyDef& key : combo.Keys)
            if (!codec.Represents(key.KeyName)) return false;
        for (const std::string& param : combo.Params)
            if (!codec.Represents(param)) return false;
    }
    return true;
}

void CheckCombo(const TKeyCombo& combo) {
    if (!IsValidKeyAction(combo.Action) || combo.ActionText().empty()) std::abort();
    for (const TKeyDef& key : combo.Keys)
        if (!IsValidUtf8(key.KeyName) || EncodedSize(key.KeyName) > KeyNameCapacity) std::abort();
    for (const std::string& param : combo.Params)
        if (!IsValidUtf8(param)) std::abort();
    combo.KeyText();
    // Parameters without line breaks survive the dialog's one-per-line text.
    const bool plain = std::none_of(combo.Params.begin(), combo.Params.end(),
                                    [](const std::string& p) { return p.find_first_of("\r\n") != std::string::npos; });
    if (plain && SplitParamLines(combo.ParamText()) != combo.Params) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool withInterceptor = (data[0] & 1) != 0;
    const fs::path file = Scratch().Dir / "keys.kbn";
    WriteFile(file, data + 1, size - 1);

    const TImport first = Import(file, withInterceptor);
    if (first.Reports != (first.Complete ? 0u : 1u)) std::abort();
    if (first.Complete &&
        (size - 1 < KeyBindingHeaderSize || LoadLE<std::uint32_t>(ByteSpan(data + 1, size - 1), 0) != KeyBindingMagic))
        std::abort();
    for (const TKeyCombo& combo : first.Combos)
        CheckCombo(combo);

    // What the engine kept, even after a damaged file, exports to a file it reads completely; the file holds
    // the combos last to first, so each pass reverses the list.
    const fs::path again = Scratch().Dir / "again.kbn";
    WriteFile(again, first.Exported.data(), first.Exported.size());
    const TImport second = Import(again, withInterceptor);
    if (!second.Complete || second.Reports != 0) std::abort();
    const bool representable = Representable(first.Combos);
    std::vector<TKeyCombo> reversed(first.Combos.rbegin(), first.Combos.rend());
    if (representable && second.Combos != reversed) std::abort();
    if (second.Combos.size() != first.Combos.size() || !Representable(second.Combos)) std::abort();

    WriteFile(again, second.Exported.data(), second.Exported.size());
    const TImport third = Import(again, withInterceptor);
    const std::vector<TKeyCombo> secondReversed(second.Combos.rbegin(), second.Combos.rend());
    if (!third.Complete || third.Combos != secondReversed || third.Exported != first.Exported) std::abort();
    if (representable && third.Combos != first.Combos) std::abort();
    return 0;
}
