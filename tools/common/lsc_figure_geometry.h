#pragma once
// The lens-shading figure's page, in pixels: shared by its layout and its drawing.

namespace velqa::tools::figure::lsc_geometry {

inline constexpr double kMargin = 16;
inline constexpr double kHeader = 64; // title and the two lines under it
inline constexpr double kTableHeading =
        24; // "table 2" above a table's panels, when several are drawn
inline constexpr double kPanelLabel = 20;  // "plane 0 (R)" above a panel
inline constexpr double kColumnTicks = 16; // column numbers above the cells
inline constexpr double kRowTicks = 40;    // "row" and the row numbers left of the cells
inline constexpr double kPanelGap = 18;    // below and right of a panel
inline constexpr double kPlaneBar = 86;    // a panel's own colour bar with its ticks, right of it
inline constexpr double kSharedBar = 104;  // the colour bar of all panels, right of them
inline constexpr double kBarWidth = 16;
inline constexpr double kProfileWidth = 520;
inline constexpr double kFooter = 44;
inline constexpr double kMaxPanelSide = 380;
} // namespace velqa::tools::figure::lsc_geometry
