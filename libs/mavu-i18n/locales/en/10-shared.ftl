# Main application: shared words (buttons, menu items) and the language setting.

## Language and diagnostics settings

settings-language = Language
settings-language-system = Same as system
settings-diagnostics = Diagnostics
settings-diagnostics-note = Send anonymous crash reports to help improve { brand }

## Tray and menu bar menu

tray-open = Open { brand }
tray-service-not-running = Background service isn't running
tray-copy-id = Copy device ID
# $id: this computer's device ID.
tray-copy-id-value = Copy device ID ({ $id })
tray-lock-now = Lock now
tray-quit = Quit { brand }
# $count: forwardings that are on.
tray-ports = Port forwarding ({ $count } on)
tray-ports-off = Port forwarding is off
tray-quit-ports = Quit and stop port forwarding
# $place: “menubar” on a Mac, “tray” elsewhere.
tray-ports-kept =
    Port forwarding keeps running. { brand } stays in the { $place ->
        [menubar] menu bar
       *[tray] system tray
    }.

## Buttons and other shared words

ui-cancel = Cancel
ui-close = Close
ui-retry = Retry
ui-got-it = Got it
ui-more = More
ui-back = Back
ui-rename = Rename
ui-search = Search
ui-remove = Remove
ui-open = Open
ui-deny = Deny
ui-allow = Allow
ui-disconnect = Disconnect
ui-reconnect = Reconnect
ui-settings = Settings
ui-my-devices = My devices
ui-this-device = This device
# $error: what went wrong.
ui-failed = Failed: { $error }
ui-cancelled = Cancelled
ui-connecting = Connecting…
ui-view-only = View only
ui-download = Download
ui-upload = Upload
ui-sign-in = Sign in
ui-sign-up = Sign up
ui-sign-out = Sign out
ui-name = Name
ui-passwords-differ = The passwords don't match
ui-copy = Copy
ui-copied = Copied
ui-save = Save
ui-delete = Delete
ui-connect = Connect
ui-done = Done

## Quitting while others are connected

# $count: devices connected to this computer; $name: the device, when there is exactly one.
quit-while-hosting =
    { $count ->
        [1] “{ $name }” is connected to this computer. Quitting disconnects it.
       *[other] { $count } devices are connected to this computer. Quitting disconnects them.
    }
