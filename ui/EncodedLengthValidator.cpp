#include "ui/EncodedLengthValidator.h"

#include "base/WireText.h"

#include <QLineEdit>
#include <algorithm>
#include <climits>

namespace qb {

namespace {

std::size_t EncodedBytes(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return EncodedSize(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

} // namespace

TEncodedLengthValidator::TEncodedLengthValidator(QLineEdit* edit, std::size_t capacity)
    : QValidator(edit), FCapacity(capacity), FBeforeSize(EncodedBytes(edit->text())) {
    // The edit holds the proposed text while it is validated, so the size before the change is kept here.
    connect(edit, &QLineEdit::textChanged, this, [this](const QString& text) { FBeforeSize = EncodedBytes(text); });
}

QValidator::State TEncodedLengthValidator::validate(QString& input, int&) const {
    const std::size_t size = EncodedBytes(input);
    return size > FCapacity && size > FBeforeSize ? Invalid : Acceptable;
}

void LimitEncodedLength(QLineEdit* edit, std::size_t capacity) {
    edit->setMaxLength(static_cast<int>(std::min<std::size_t>(capacity, INT_MAX)));
    edit->setValidator(new TEncodedLengthValidator(edit, capacity));
}

} // namespace qb
