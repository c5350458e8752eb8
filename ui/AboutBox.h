#pragma once

// The about box. Its caption and labels are written with placeholders: "%P" the program name, "%V" the version,
// "%C" the notice line; they are replaced once when the box is made.

#include <QDialog>
#include <QString>

class QPushButton;
class QScrollArea;
class QTabWidget;

namespace qb {

inline constexpr char ProgramName[] = "Quillback 2";
inline constexpr int ClientVersionParts[4] = {2, 0, 33, 7};

// "%d.%d.%d.%d" of the client version.
QString ClientVersionText();
// `text` with every "%P", "%V" and "%C" replaced.
QString ExpandAboutText(QString text);

class TAboutBox final : public QDialog {
    Q_OBJECT

public:
    explicit TAboutBox(QWidget* parent = nullptr);

    // Before showing: the first page, the top of its scroll area, OK focused.
    void Reset();
    QTabWidget* Pages() const noexcept { return FPages; }
    QPushButton* OkButton() const noexcept { return FOk; }

private:
    QTabWidget* FPages = nullptr;
    QScrollArea* FCredits = nullptr;
    QPushButton* FOk = nullptr;
};

} // namespace qb
