#pragma once
// Where each stage of a job sits on its progress bar: the one table the runners and the readers
// they call take their fractions from. A stage either fills a band (from..to) or is shown
// through a slice (offset + p x scale of the fraction p the stage reports itself).

namespace morvelta {

/// The fractions from `from` to `to` of the job's bar.
struct ProgressBand {
    double from;
    double to;

    /// The point a fraction `p` (0 to 1) of the way through the band.
    constexpr double at(double p) const { return from + p * (to - from); }
};

/// A stage's own fraction p shown as `offset` + p x `scale`.
struct ProgressSlice {
    double offset;
    double scale;

    /// The stage's fraction `p` on the job's bar.
    constexpr double at(double p) const { return offset + p * scale; }
};

namespace bands {

// ---- The VTEX client's stages, as every job sees them ---------------------------------------
inline constexpr ProgressBand VTEX_ORDERS{0.02, 0.25};
inline constexpr double VTEX_ORDERS_COUNTED = 0.05; // the first page told the total
inline constexpr ProgressBand VTEX_DETAILS{0.25, 0.6};
inline constexpr double VTEX_VARIATIONS = 0.6;
inline constexpr ProgressBand VTEX_STOCK{0.6, 0.96};
inline constexpr double VTEX_STOCK_COUNTED = 0.62;              // the catalogue's size known
inline constexpr ProgressSlice VTEX_STOCK_INVENTORY{0.75, 0.2}; // the SKUs' stock reads

// ---- The real e-mails of the one-period order reports ---------------------------------------
inline constexpr ProgressBand EXTRACTION_EMAILS{0.6, 0.63};
inline constexpr ProgressBand PERIOD_EMAILS{0.6, 0.9};

// ---- The period comparison: A then B, each orders then details, then the e-mails of both ----
inline constexpr double COMPARISON_A_START = 0.02;
inline constexpr ProgressSlice COMPARISON_A_ORDERS{0.0, 0.35};
inline constexpr ProgressSlice COMPARISON_A_DETAILS{0.35, 0.1};
inline constexpr double COMPARISON_B_START = 0.46;
inline constexpr ProgressSlice COMPARISON_B_ORDERS{0.46, 0.35};
inline constexpr ProgressSlice COMPARISON_B_DETAILS{0.81, 0.1};
inline constexpr double COMPARISON_EMAILS_START = 0.92;
inline constexpr ProgressBand COMPARISON_EMAILS{0.92, 0.99};

// ---- The stock-out analysis ------------------------------------------------------------------
inline constexpr double RUPTURA_SEARCH_CONSOLE_FILE = 0.01;
inline constexpr double RUPTURA_ANALYTICS_FILE = 0.02;
inline constexpr double RUPTURA_ANALYSIS = 0.97;

} // namespace bands

} // namespace morvelta
