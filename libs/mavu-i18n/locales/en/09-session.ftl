# Main application: remote session window (toolbar, menus, transfer list, connection panel).

## Notices during a session

# $name: a folder's name.
sess-folder-name = { $name } (folder)
sess-control-requested = Asked to take control…
sess-waiting-confirm = Waiting for the other side to confirm…
sess-control-granted = You're in control now
sess-privacy-on = Privacy screen is on: people at the remote computer see a dark screen
sess-virtual-display-error = Virtual display problem: { $error }
# $reason: why the account connection didn't work.
sess-account-fallback = Couldn't connect through your account ({ $reason }), connecting with a password instead
sess-quality-lowered = The picture quality was lowered because the network is slow
sess-quality-recovering = The network got better, raising the picture quality…
sess-network-poor-notice = The network is poor, so the picture may lag
sess-pick-folder-title = Choose a folder to send
sess-pick-files-title = Choose files to send
sess-host-updating = The remote computer is updating { brand }…
sess-reconnecting-network = The network changed, reconnecting…

## Sample entries for screenshots

sess-demo-file-report = Quarterly report.pdf
sess-demo-folder = Project files
sess-demo-no-answer = The other side didn't answer
sess-demo-photos = Holiday photos
sess-demo-long-name = A file with a name that is much too long for this list.mov
sess-demo-recording = Screen recording.mov

## Statistics overlay
## Numbers arrive already formatted; ms = milliseconds.

sess-stats-latency = Latency { $p50 } ms · p95 { $p95 } ms
# $decode: decoding time; $lost: lost frames; $fixed: frames repaired.
sess-stats-decode = Decode { $decode } ms · lost { $lost } · repaired { $fixed }
# $size: e.g. 1920×1080; $native: the remote screen's own size.
sess-stats-picture = Picture { $size }
sess-stats-picture-native = Picture { $size } (native { $native })
sess-stats-host = Capture { $capture } ms · encode { $encode } ms · { $fps } fps
# $mbps: bitrate limit; $qp: quantizer; $shown: frames shown per second.
sess-stats-cap = Limit { $mbps } Mbit/s · QP { $qp } · { $shown } fps shown
sess-stats-audio = Audio buffer { $buffer } ms · concealed { $concealed } · underruns { $underruns }
sess-confirm-code-hint = Check that the other screen shows the same code

## Toolbar

sess-fullscreen = Full screen
sess-fullscreen-exit = Exit full screen
sess-screen = Screen
# $n: the screen's number.
sess-screen-n = Screen { $n }
sess-quality = Quality
sess-keys = Keys
sess-files = Files
sess-sound = Sound
sess-display-tip = Display { $n } · { $size }
sess-sound-on = Sound on
sess-sound-off = Sound off
sess-remote-sound-on = Remote computer's sound on
sess-remote-sound-off = Remote computer's sound off
sess-end-tip = End the connection
sess-fold-toolbar = Hide toolbar
sess-show-toolbar = Show toolbar
sess-reconnecting = Reconnecting…
sess-reconnecting-tag = Reconnecting
sess-privacy = Privacy screen
sess-waiting-approval = Waiting for approval…
sess-resume-control = Take control
sess-old-host-no-switch = The remote computer's version can't switch between viewing and control
sess-resume-tip-account = Take control of this device again
sess-resume-tip = Ask the other side to let you take control

## Screen menu

sess-display-n = Display { $n }
sess-display-n-primary = Display { $n } (main)
sess-display-all = All displays
sess-add-virtual = Add virtual display
sess-virtual-unsupported = The remote computer doesn't support virtual displays
sess-add-virtual-tip = Adds a screen on the remote computer that only you see
# $count: virtual displays there are.
sess-remove-virtual =
    { $count ->
        [1] Remove virtual display
       *[other] Remove all virtual displays
    }
sess-privacy-tip = Darkens the remote screen and blocks its keyboard and mouse, so people there can't watch or interfere

## Keys menu

sess-send-cad = Send Ctrl+Alt+Del
sess-ime = Input method
sess-ime-local-tip = Type with this device's input method
sess-ctrl-as-cmd = Ctrl as ⌘ Command
sess-ctrl-as-cmd-tip = Ctrl on this keyboard acts as ⌘ Command on the remote Mac
sess-ime-remote = Remote input method
sess-ime-remote-tip = Type with the remote computer's input method
sess-view-only-tip-account = You're only viewing. You can take control at any time.
sess-view-only-tip = You're only viewing. Ask the other side to let you take control.
sess-allow-shortcuts = Send system shortcuts
sess-allow-shortcuts-tip = Shortcuts such as Alt+Tab go to the remote computer instead of this one

## Files menu and transfer list

sess-send-files = Send files…
sess-send-files-tip = Copy files to the remote computer
sess-send-folder = Send folder…
sess-file-window = File transfer window
sess-file-window-tip = Browse the files of both computers and copy between them
# $count: transfers in progress.
sess-running-count =
    { $count ->
        [one] { $count } transfer in progress
       *[other] { $count } transfers in progress
    }
# $count: transfers that failed.
sess-failed-count =
    { $count ->
        [one] { $count } transfer failed
       *[other] { $count } transfers failed
    }
sess-transfers = Transfers
sess-open-folder = Open folder
sess-clear-finished = Clear finished

## Quality menu

sess-health-good = Good connection
sess-health-fair = Fair connection
sess-health-poor = Poor connection
sess-preset-recommended = Recommended
# $res: a resolution such as 1080p; $fps: frames per second.
sess-res-fps = { $res } · { $fps } fps
sess-original-res = Original resolution
sess-quality-game = Gaming mode
sess-steady-wifi = Steadier Wi-Fi
sess-boost-check = Checking whether this can be turned on…
# $height: picture height in pixels, e.g. 1080.
sess-res-max = Up to { $height }p
sess-resolution = Resolution
sess-frame-rate = Frame rate
sess-bitrate-cap = Bitrate limit
sess-fps-value = { $fps } fps

## Transfer entries

sess-paused-network = Paused, waiting for the network
sess-preparing = Preparing…
# $time: e.g. “2 min 5 s”.
sess-time-left = { $time } left
# $size: e.g. “12 MB”; $folder: where it went.
sess-sent-to = Sent { $size } to { $folder }
sess-downloaded = Downloaded { $size }
sess-failed = Failed
# Durations: $h hours, $m minutes, $s seconds.
sess-dur-hm = { $h } h { $m } min
sess-dur-ms = { $m } min { $s } s
sess-dur-s = { $s } s

## Connection panel

sess-path-proxy = Through a local proxy
sess-path-lan = Direct on the local network
sess-path-ipv6 = Direct over IPv6
sess-path-punched = Direct through the routers
sess-path-relay = Through a relay server
sess-link-tip = How this device reaches the remote computer
# $path: one of the sess-path- texts; $note: more detail.
sess-path-tip = { $path } · { $note }
sess-auto-res-lowered = The resolution was lowered automatically to keep the picture smooth
sess-auto-720 = Automatic (up to 720p)
sess-row-latency = Latency
sess-row-bitrate = Bitrate
sess-row-addr = Address
sess-row-connected = Connected for
sess-row-latency-p95 = Latency (p95)
sess-row-decode = Decoding
sess-row-remote-screen = Remote screen
sess-row-capture-encode = Capture / encoding
sess-row-send-fps = Frames sent
sess-row-qp = Quantizer (QP)
sess-row-loss = Packet loss
sess-row-audio-buffer = Audio buffer
sess-row-audio-fix = Audio repaired
sess-less = Less
sess-more = More
sess-show-stats = Show statistics
sess-show-stats-tip = Show the connection's technical details on the screen
