#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// The island's sizes, in points, written once: the heights the controller
// asks for (ContentHeight) add them up, and the views lay themselves out by
// the same numbers (Style reads them from the QML singleton IslandMetrics).
namespace IslandSizes {

inline constexpr int sidePadding = 28; // left and right of every block
inline constexpr int earHeight = 32; // the strip over the ear
inline constexpr int tabBarHeight = 36; // the module tabs under it
inline constexpr int tabHeight = 28; // one tab, at the bar's bottom
inline constexpr int footerHeight = 58; // separator, switch, help and Quit
inline constexpr int noticeHeight = 32; // the engine's notice under the footer
inline constexpr int headerHeight = 32; // a module's title line over its list
inline constexpr int rowHeight = 72; // one row of a list
inline constexpr int visibleRows = 5; // a list grows up to so many rows
inline constexpr int emptyListHeight = 96; // a list's empty state
inline constexpr int systemBlockHeight = 112; // the volume module's output and system row
inline constexpr int captureWarningHeight = 112; // its capture warning, when there is one
inline constexpr int sharePickerHeight = 32; // the share module's mode picker
inline constexpr int shareFormHeight = 72; // worldwide: its storage, password and recipients, or the connect form
inline constexpr int shareErrorHeight = 44; // the share module's error line: two lines of small text
inline constexpr int mediaHeight = 168; // the media module
inline constexpr int mediaSwitcherHeight = 40; // its player switcher, when there are several players
inline constexpr int unreadablePluginsPadding = 8; // above the list of plugin files that did not load
inline constexpr int unreadablePluginLineHeight = 22; // one such file
inline constexpr int unreadablePluginsShown = 4; // the most such files listed
inline constexpr int companionHeight = 380; // the companion module

} // namespace IslandSizes

// IslandSizes for views, as the QML singleton IslandMetrics.
class IslandMetrics : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int sidePadding MEMBER m_sidePadding CONSTANT)
    Q_PROPERTY(int earHeight MEMBER m_earHeight CONSTANT)
    Q_PROPERTY(int tabBarHeight MEMBER m_tabBarHeight CONSTANT)
    Q_PROPERTY(int tabHeight MEMBER m_tabHeight CONSTANT)
    Q_PROPERTY(int footerHeight MEMBER m_footerHeight CONSTANT)
    Q_PROPERTY(int noticeHeight MEMBER m_noticeHeight CONSTANT)
    Q_PROPERTY(int headerHeight MEMBER m_headerHeight CONSTANT)
    Q_PROPERTY(int rowHeight MEMBER m_rowHeight CONSTANT)
    Q_PROPERTY(int emptyListHeight MEMBER m_emptyListHeight CONSTANT)
    Q_PROPERTY(int systemBlockHeight MEMBER m_systemBlockHeight CONSTANT)
    Q_PROPERTY(int captureWarningHeight MEMBER m_captureWarningHeight CONSTANT)
    Q_PROPERTY(int sharePickerHeight MEMBER m_sharePickerHeight CONSTANT)
    Q_PROPERTY(int shareFormHeight MEMBER m_shareFormHeight CONSTANT)

public:
    using QObject::QObject;

private:
    const int m_sidePadding = IslandSizes::sidePadding;
    const int m_earHeight = IslandSizes::earHeight;
    const int m_tabBarHeight = IslandSizes::tabBarHeight;
    const int m_tabHeight = IslandSizes::tabHeight;
    const int m_footerHeight = IslandSizes::footerHeight;
    const int m_noticeHeight = IslandSizes::noticeHeight;
    const int m_headerHeight = IslandSizes::headerHeight;
    const int m_rowHeight = IslandSizes::rowHeight;
    const int m_emptyListHeight = IslandSizes::emptyListHeight;
    const int m_systemBlockHeight = IslandSizes::systemBlockHeight;
    const int m_captureWarningHeight = IslandSizes::captureWarningHeight;
    const int m_sharePickerHeight = IslandSizes::sharePickerHeight;
    const int m_shareFormHeight = IslandSizes::shareFormHeight;
};
