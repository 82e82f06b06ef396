# Main application: my devices and port forwarding.

## Navigation and favorites

nav-assist = Remote assistance
fav-title = Favorites
fav-add = Add to favorites
fav-remove = Remove from favorites
fav-forget-password = Forget saved password

## My devices: the list

dev-no-match = No devices match your search
dev-badge-more = More
# Ways into a device, shown on its card.
dev-entry-files = Files
dev-entry-view = View
dev-entry-ports = Ports
# $label: one of the entries above; $count: how many are open.
dev-entry-with-count = { $label } ({ $count })
dev-copy-id = Copy device ID
dev-remove-from-account = Remove from account
dev-change-fixed-password = Change fixed password
dev-set-fixed-password = Set fixed password
dev-hosting-off = Remote access off
dev-hosting-on = Remote access on
dev-signed-out-note = Sign in to see the devices on your account here.
dev-sign-in-up = Sign in or sign up
# $total: number of devices on the account.
dev-count =
    { $total ->
        [one] { $total } device
       *[other] { $total } devices
    }
# $total: number of devices; $online: how many of them are online.
dev-count-online =
    { $total ->
        [one] { $total } device
       *[other] { $total } devices
    } · { $online } online
dev-refreshing = Refreshing…
dev-refresh = Refresh
dev-offline = Offline
dev-online = Online
dev-checking = Checking…
dev-status-unknown = Status unknown
dev-show-window = Show window
dev-show-all-count = Show all ({ $count })
# $count: forwarded ports that are on for this device.
dev-ports-open =
    { $count ->
        [one] { $count } port forwarded
       *[other] { $count } ports forwarded
    }
dev-empty-note = Devices you sign in to with your account show up here.

## My devices: device details

dev-config = Configuration
dev-info-model = Model
dev-info-system = System
dev-info-cpu = Processor
dev-info-gpu = Graphics
dev-info-memory = Memory
dev-info-screens = Displays
dev-info-mac = MAC address
dev-info-hostname = Computer name
dev-info-version = { brand } version
# Goes between the items of a list, e.g. two display sizes.
dev-list-separator = { ", " }
# $name: the device's name.
dev-remove-title = Remove “{ $name }” from your account?
dev-remove-body = The device stays installed but no longer appears under your account until it signs in again.
# $peer: the device that is connected to it.
dev-in-use = In use by { $peer }
# $device: the device whose connection was to be ended.
dev-end-failed = Couldn't end the connection on “{ $device }”
dev-end-update = Update { brand } on “{ $device }” to end its connections from here
dev-end-offline = “{ $device }” is offline
dev-end-gone = That connection has already ended
dev-details = Details

## My devices: phones and tablets

dev-phones = Phones and tablets
dev-control-only = Can control, can't be controlled
dev-phone-note = Phones and tablets on your account can control your computers, but they can't be controlled themselves.
# $date: when it was last used.
dev-phone-last = Last used { $date }
dev-remove-phone-body = This phone or tablet will be signed out of your account.

## Port forwarding: presets and examples

pf-preset-rdp = Remote Desktop (RDP)
pf-preset-web = Web page
pf-preset-web-port = Web page (port { $port })
pf-demo-screen-sharing = Screen Sharing
pf-demo-nas = NAS admin page
pf-test-rule = Test forwarding (port { $port })
# Name given to a forwarding that the user didn't name.
pf-default-name = Port { $port }
pf-open-browser = Open in browser
pf-open-screen-sharing = Open Screen Sharing
pf-open-rdp = Open Remote Desktop
# $target: address and port on the remote side; $device: the remote device; $local: the address on this computer.
pf-sentence = { $target } on “{ $device }” is available at { $local } on this computer
# $address: the local address to connect to.
pf-hint-rdp-mac = In Windows App (Microsoft Remote Desktop), add a PC at { $address }
pf-hint-rdp-win = In Remote Desktop Connection, connect to { $address }
pf-hint-ssh = Connect with: ssh -p { $port } localhost
pf-hint-vnc = In a VNC viewer, connect to { $address }

## Port forwarding: the page of one device

pf-page-intro = Use services on “{ $name }” as if they were running on this computer.
pf-page-info = Forwarded ports work while this app is open and the remote device is online.
pf-idle = Not in use
# $route: the network path, e.g. “P2P (IPv6)”.
pf-connected = Connected · { $route }
# $ms: round-trip time in milliseconds.
pf-connected-rtt = Connected · { $route } · { $ms } ms
pf-update-host = Couldn't update the remote device: { $error }
pf-retrying = Retrying…
pf-add = Add forwarding
pf-device-offline = Device offline
pf-empty = No forwarded ports yet
# $name: a preset's name; $port: its port.
pf-add-preset-tip = Forward { $name } (port { $port })
pf-off = Off
pf-waiting = Waiting for the device…
pf-paused = Paused while “{ $device }” is offline
pf-resume = Resume
pf-ready = Ready
# $count: open connections; $down and $up: data received and sent, already formatted.
pf-traffic =
    { $count ->
        [one] { $count } connection
       *[other] { $count } connections
    } · ↓ { $down } · ↑ { $up }
pf-edit = Edit
pf-turn-off = Turn off
pf-turn-on = Turn on
pf-copy-local = Copy local address
pf-delete-title = Delete “{ $name }”?

## Port forwarding: adding and editing

pf-host-required = Enter the remote address
pf-port-range = Enter a port from 1 to 65535
pf-local-range = Enter a local port from 1 to 65535
pf-local-taken = Port { $port } is already in use on this computer
pf-edit-title = Edit forwarding
pf-add-title = Add forwarding
pf-custom = Custom
pf-name-hint = Name (optional)
pf-remote-address = Remote address
pf-remote-address-tip = The address as the remote device sees it. Use localhost for a service on that device itself.
pf-remote-port = Remote port
pf-local-port = Local port
# $value: an example entry.
pf-example = For example: { $value }
# $local: the local port; $target: where it leads on the remote side.
pf-summary = localhost:{ $local } to { $target }

## Port forwarding: overview and quitting

pf-turn-all-off = Turn all off
pf-overview-info = Port forwarding makes services on your remote devices reachable from this computer.
pf-none-on = No forwarding is on
# $count: forwardings that are on.
pf-quit-title =
    { $count ->
        [one] { $count } forwarding is still on
       *[other] { $count } forwardings are still on
    }
pf-quit-body = Quitting turns port forwarding off. You can keep the app running in the background instead.
pf-keep-running = Keep running
pf-quit-stop = Stop and quit
