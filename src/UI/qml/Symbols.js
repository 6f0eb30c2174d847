.pragma library

// The symbol names views use, mapped to code points of the Material Icons
// font. A name missing here (a plugin's own symbol, say) shows the puzzle
// piece. Keep it sorted by name.
const glyphs = {
    "app.fill": 0xe5c3,                 // apps
    "arrow.clockwise": 0xe5d5,          // refresh
    "arrow.down.circle": 0xf090,        // download
    "arrow.up.circle": 0xf09b,          // upload
    "arrow.up.right.square": 0xe89e,    // open_in_new
    "backward.fill": 0xe045,            // skip_previous
    "bell": 0xe7f4,                     // notifications
    "bell.fill": 0xe7f4,                // notifications
    "bell.slash": 0xe7f6,               // notifications_off
    "bolt": 0xea0b,                     // bolt
    "bolt.fill": 0xea0b,                // bolt
    "checkmark": 0xe5ca,                // check
    "checkmark.circle": 0xe86c,         // check_circle
    "checkmark.circle.fill": 0xe86c,    // check_circle
    "clock": 0xe8b5,                    // schedule
    "cloud": 0xe2bd,                    // cloud
    "doc": 0xe24d,                      // insert_drive_file
    "doc.on.clipboard": 0xe14f,         // content_paste
    "doc.on.doc": 0xe14d,               // content_copy
    "doc.text": 0xe873,                 // description
    "ellipsis": 0xe5d3,                 // more_horiz
    "exclamationmark.triangle": 0xe002, // warning
    "exclamationmark.triangle.fill": 0xe002,
    "eye": 0xe8f4,                      // visibility
    "eye.slash": 0xe8f5,                // visibility_off
    "folder": 0xe2c7,                   // folder
    "forward.fill": 0xe044,             // skip_next
    "gear": 0xe8b8,                     // settings
    "gearshape": 0xe8b8,                // settings
    "globe": 0xe80b,                    // public
    "heart": 0xe87d,                    // favorite
    "heart.fill": 0xe87d,               // favorite
    "hifispeaker": 0xe32d,              // speaker
    "house": 0xe88a,                    // home
    "info.circle": 0xe88e,              // info
    "iphone": 0xe325,                   // phone_iphone
    "link": 0xe157,                     // link
    "lock": 0xe897,                     // lock
    "lock.fill": 0xe897,                // lock
    "magnifyingglass": 0xe8b6,          // search
    "mic": 0xe029,                      // mic
    "mic.fill": 0xe029,                 // mic
    "moon": 0xe51c,                     // dark_mode
    "moon.fill": 0xe51c,                // dark_mode
    "music.note": 0xe405,               // music_note
    "music.note.list": 0xe03d,          // queue_music
    "paperplane": 0xe163,               // send
    "paperplane.fill": 0xe163,          // send
    "pause.fill": 0xe034,               // pause
    "photo": 0xe410,                    // photo
    "pin": 0xf10d,                      // push_pin
    "play.fill": 0xe037,                // play_arrow
    "plus": 0xe145,                     // add
    "power": 0xe8ac,                    // power_settings_new
    "puzzlepiece": 0xe87b,              // extension
    "puzzlepiece.extension": 0xe87b,    // extension
    "qrcode": 0xef6b,                   // qr_code
    "questionmark.circle": 0xe8fd,      // help_outline
    "questionmark.circle.fill": 0xe887, // help
    "safari": 0xe87a,                   // explore
    "scissors": 0xe14e,                 // content_cut
    "speaker.fill": 0xe04d,             // volume_down
    "speaker.slash": 0xe04f,            // volume_off
    "speaker.slash.fill": 0xe04f,       // volume_off
    "speaker.wave.1.fill": 0xe04d,      // volume_down
    "speaker.wave.2": 0xe050,           // volume_up
    "speaker.wave.2.fill": 0xe050,      // volume_up
    "speaker.wave.3.fill": 0xe050,      // volume_up
    "square.and.arrow.up": 0xe80d,      // share
    "star": 0xe838,                     // star
    "star.fill": 0xe838,                // star
    "stop.fill": 0xe047,                // stop
    "sun.max": 0xe518,                  // light_mode
    "terminal": 0xeb8e,                 // terminal
    "trash": 0xe872,                    // delete
    "tray": 0xe156,                     // inbox
    "tray.and.arrow.down": 0xe168,      // move_to_inbox
    "wand.and.stars": 0xe663,           // auto_fix_high
    "waveform": 0xe1b8,                 // graphic_eq
    "wifi": 0xe63e,                     // wifi
    "xmark": 0xe5cd,                    // close
    "xmark.circle": 0xe5c9,             // cancel
    "xmark.circle.fill": 0xe5c9         // cancel
};

const fallback = 0xe87b; // extension: the puzzle piece

function known(name) {
    return Object.prototype.hasOwnProperty.call(glyphs, name);
}

function glyph(name) {
    return String.fromCodePoint(known(name) ? glyphs[name] : fallback);
}
