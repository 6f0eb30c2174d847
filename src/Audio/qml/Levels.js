.pragma library

// How the volume module writes and draws levels.

// A level (0…1) as the percentage the rows show: v × 100 rounded to the
// nearest whole number, halves away from zero ("38%" for 0.375). Levels are
// 32-bit floats, so the product is rounded to one too before it is rounded
// to a whole number.
function percent(v) {
    const hundredths = Math.fround(v * 100)
    return (hundredths < 0 ? -Math.round(-hundredths) : Math.round(hundredths)) + "%"
}

// The share of a meter bar's width that is lit for `meter` (a peak level,
// 0 up): its square root, so that quiet audio still shows, up to the whole
// bar; none at all up to 0.02.
function meterFraction(meter) {
    const level = Math.sqrt(Math.max(meter, 0))
    return level <= 0.02 ? 0 : Math.min(level, 1)
}
