# USB redirection, the macOS USB helper, handing over a keyboard or mouse,
# shared component setup.

## USB menu in the session window

sess-usb = USB devices
sess-usb-none = No USB devices
sess-usb-plugging = Attaching…
sess-usb-menu = USB
sess-usb-in-use = In use on the remote computer
sess-usb-show-input = Show keyboards and mice
sess-usb-input-note = Keyboards and mice already work without attaching them
# Menu item that starts installing the USB component.
sess-usb-setup = { ext-install }…
sess-usb-failed = Couldn't attach the USB device: { $error }

## USB redirection

usb-bad-device = That USB device can't be used
usb-unsupported-host = The remote computer can't take USB devices yet
usb-no-driver = The USB driver isn't installed on the remote computer
# $error: what went wrong.
usb-attach-failed = The remote computer couldn't attach the USB device: { $error }
usb-share-failed = Couldn't share the USB device: { $error }
usb-no-server = The USB service on this computer isn't running: { $error }
usb-refused-view-only = USB devices can't be attached in view-only mode

## The macOS USB helper

usb-setup-title = { usb-helper }
usb-setup-body = To share USB devices, { brand } needs to install a helper. You'll be asked for an administrator password.
usb-setup-not-now = Not now
usb-setup-continue = Continue
# Shown in the system's administrator password prompt.
usb-setup-admin-prompt = { brand } wants to install its USB helper.
usb-setup-failed = Couldn't install the USB helper: { $error }
usb-volume-title = Eject the drive first
# $helper: the helper's name (usb-helper).
usb-volume-body = This drive is in use on this Mac. Eject it in Finder so that { $helper } can share it.
# $device: the USB device.
usb-in-use = “{ $device }” is being used by another app
# Name of the helper.
usb-helper = { brand } enhancements
usb-helper-remove = Remove the enhancements

## Handing over a keyboard or mouse

usb-input-title = Hand over “{ $device }”?
usb-input-body = While it's attached to the remote computer, it doesn't work on this one.
usb-input-last-keyboard = This is your only keyboard. You get it back when the connection ends.
usb-input-last-mouse = This is your only mouse. You get it back when the connection ends.

## Shared component setup
## An extra component that some features need on the remote computer.

ext-install = Install
ext-repair = Repair
ext-enable = Enable
ext-mac = For macOS
ext-win = For Windows
ext-repaired = Repaired
ext-remove = Remove
ext-ask-boost = Steadier Wi-Fi needs an extra component on the remote computer.
ext-ask-usb = Sharing USB devices needs an extra component on the remote computer.
ext-ask-pad = Game controllers need an extra component on the remote computer.
ext-invite = Ask the person at the remote computer to install it.
ext-sent = Request sent to the remote computer
ext-tradeoff = The component runs with system rights. You can remove it at any time.
ext-need = Needs an extra component
ext-ready = Ready
ext-ask-install = The other side asks you to install an extra component for { brand }
ext-pad-missing = The game controller component isn't installed
ext-usb-missing = The USB component isn't installed
ext-keys = Special keys
ext-ime = Input methods
