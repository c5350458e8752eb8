#pragma once

// Holds what a line edit takes to a field of a fixed number of bytes in the peers' code page, so the user sees
// the limit while typing instead of finding the text cut later. A character counts as many bytes as the code
// page gives it: 29 bytes take 29 letters but only 14 Chinese characters in GBK. Threading: user-interface thread.

#include <QValidator>
#include <cstddef>

class QLineEdit;

namespace qb {

class TEncodedLengthValidator final : public QValidator {
public:
    // Owned by `edit`.
    TEncodedLengthValidator(QLineEdit* edit, std::size_t capacity);

    std::size_t Capacity() const noexcept { return FCapacity; }
    // Refuses a change that makes the text longer than the field; one that shortens a text already too long
    // (set by the program, or after the code page changed) is let through, so that it can be corrected.
    State validate(QString& input, int& pos) const override;

private:
    std::size_t FCapacity;
    std::size_t FBeforeSize = 0; // encoded bytes of the text before the change being validated
};

// Installs the validator on `edit`. The edit's own maximum length stays at the capacity as a limit in
// characters, which no text that fits can exceed; it also holds texts the program sets.
void LimitEncodedLength(QLineEdit* edit, std::size_t capacity);

} // namespace qb
