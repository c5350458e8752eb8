#pragma once

// The main window's actions: made once with their captions and icons, and the only place their enabled and checked
// states are set, from the Qt-free rules.
//
// Threading: GUI thread.

#include "present/ActionRules.h"

#include <QObject>
#include <array>

class QAction;

namespace qb {

class TActionController final : public QObject {
    Q_OBJECT

public:
    // The actions are the controller's children; the controller is `owner`'s.
    explicit TActionController(QObject* owner);

    QAction* Action(TActionId id) const noexcept { return FActions[static_cast<std::size_t>(id)]; }
    // Sets what the states say and leaves the rest.
    void Apply(const TActionStates& states);

private:
    std::array<QAction*, static_cast<std::size_t>(TActionId::Count)> FActions{};
};

} // namespace qb
