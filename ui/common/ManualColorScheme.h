#pragma once

#include "ui/common/ColorSchemeSource.h"

namespace dorvik {

// A colour scheme set by hand: for tests, and where the system offers none.
class ManualColorScheme final : public ColorSchemeSource {
    Q_OBJECT
public:
    explicit ManualColorScheme(bool dark = false, QObject* parent = nullptr)
        : ColorSchemeSource(parent)
        , m_dark(dark)
    {
    }

    [[nodiscard]] bool prefersDark() const override { return m_dark; }

    void setPrefersDark(bool dark)
    {
        if (m_dark == dark)
            return;
        m_dark = dark;
        Q_EMIT changed();
    }

private:
    bool m_dark;
};

} // namespace dorvik
