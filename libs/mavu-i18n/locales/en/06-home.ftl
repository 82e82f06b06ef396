# Main application: start screen, settings, sign-in, tray and notifications.

## Account: signing in on a new device

acct-wait-approval-info = Approve this sign-in on a device that's already signed in to your account.
acct-code-new-device = This is a new device. Enter the code we sent to your email.
acct-code-sign-up = Enter the code we sent to your email to finish signing up.
acct-removed = This device was removed from your account
acct-host-left = This computer is no longer on your account
acct-oauth-signing-in = Signing in…
# $provider: the sign-in provider, e.g. Google.
acct-oauth-continue = Continue signing in with { $provider } in your browser
acct-oauth-return = Come back here when you're done
acct-oauth-button = Continue with { $provider }
# Between the email form and the provider buttons.
acct-or = or

## Tray and menu bar

tray-still-running = { brand } is still running
tray-hidden-balloon = { brand } keeps running in the background. Other devices can still connect.
# $place: “menubar” on a Mac, “tray” elsewhere; $this: “mac” or “pc”.
tray-note-body =
    { brand } keeps running in the { $place ->
        [menubar] menu bar
       *[tray] system tray
    }, and others can still connect to { $this ->
        [mac] this Mac
       *[pc] this computer
    }. Click its icon there to open it.
tray-hosting-on = Remote access is on

## Settings

# $place: “menubar” on a Mac, “tray” elsewhere.
settings-close-to-tray =
    Keep running in the { $place ->
        [menubar] menu bar
       *[tray] system tray
    } when the window is closed
settings-autostart = Start { brand } when this computer starts
settings-tab-general = General
settings-tab-security = Security
settings-tab-about = About
settings-share-wallpaper = Show the desktop wallpaper to remote devices
settings-appearance = Appearance
settings-theme-system = Same as system
settings-theme-light = Light
settings-theme-dark = Dark
settings-cmd-as-ctrl = Use ⌘ Command as Ctrl
settings-cmd-as-ctrl-tip = When you control a Windows or Linux computer from this Mac, ⌘ Command acts as Ctrl, so ⌘C and ⌘V copy and paste as usual.
settings-host-permissions = What others may do on this computer
settings-identity = Device identity
settings-copy-identity = Copy identity key
settings-logs = Logs
settings-open-logs = Open log folder

## Start screen: notices and windows

# $name: the device that is signing in.
home-login-request = “{ $name }” wants to sign in to your account
home-login-request-sub = Allow it only if it's your own device
home-cert-renewing = Renewing this device's certificate…
# Window titles. $name: the remote device.
home-title-files = Files on { $name }
home-title-console = Console on { $name }
home-title-view = Viewing { $name }
home-title-control = Controlling { $name }
home-window-failed = Couldn't open the window: { $error }
home-enter-id = Enter a device ID
# $title: the window that closed.
home-crashed = “{ $title }” closed unexpectedly
home-reopen = Reopen
home-crash-report = Send a crash report?
home-crash-report-sub = The report helps us fix the problem. It contains no files and no screen content.
home-send = Send
home-dont-send = Don't send
home-settings-menu = Settings
home-sign-in-up = Sign in or sign up
home-login-waiting = Waiting for approval…
home-login-confirm-email = Check your email to confirm it's you
home-login-new-device = New device: confirm it's you
home-login-title = Sign in to { brand }

## Start screen: connecting to a remote device

home-control-remote = Control a remote device
home-password-optional-note = Without a password, the other side is asked to accept
home-device-id = Device ID
home-password-optional = Password (optional)
home-trust-new-key = Trust the new identity and connect
home-recent = Recent
home-remote-computer = Remote computer
home-recent-forget = Remove from recent
home-recent-connect-saved = Connect with saved password
home-recent-fill = Fill in the ID

## Start screen: a request to connect to this computer

# $kind: control, view, files, console or ports (control when unknown);
# $name: the device asking; $this: “mac” or “pc”.
home-approval-title =
    { $kind ->
       *[control] “{ $name }” wants to control { $this ->
            [mac] this Mac
           *[pc] this computer
        }
        [view] “{ $name }” wants to view { $this ->
            [mac] this Mac
           *[pc] this computer
        }
        [files] “{ $name }” wants to transfer files to { $this ->
            [mac] this Mac
           *[pc] this computer
        }
        [console] “{ $name }” wants to open the console of { $this ->
            [mac] this Mac
           *[pc] this computer
        }
        [ports] “{ $name }” wants to forward ports of { $this ->
            [mac] this Mac
           *[pc] this computer
        }
    }
home-approval-peer-id = Their Device ID { $id }
home-approval-upgrade = They're viewing this computer and ask to take control
home-approval-code = Check that their screen shows this code:
home-approve = Accept

## Start screen: this computer as a host

# $this: “mac” or “pc”.
home-this-computer =
    { $this ->
        [mac] This Mac
       *[pc] This computer
    }
home-more-settings = More settings
home-allow-peer = Allow connected devices to
home-allow-clipboard = Share the clipboard
home-allow-audio = Hear this computer's sound
home-allow-send-files = Send files to this computer
home-allow-browse = Browse and download files
home-keep-awake = Keep this computer awake while connected
home-keep-awake-tip = Stops this computer from going to sleep while someone is connected, so the connection isn't lost.
home-port-mapping = Open a port on the router (UPnP)
home-port-mapping-tip = Asks the router to open a port, so that more devices can connect directly.
home-account-control = My devices connect without asking
home-account-control-tip = Devices signed in to your account can connect to this computer without a password or approval.
home-hosting-off = Remote access is off
home-hosting-on = Remote access is on
home-reinstall = Reinstall the background service
home-hosting-tip-mac = Other devices can connect to this Mac while { brand } is running.
home-hosting-tip = Other devices can connect to this computer while { brand } is running.
home-temp-password = Temporary password
home-copy-id-and-password = Copy ID and password
# Text put on the clipboard by home-copy-id-and-password.
home-id-and-password-clip =
    { brand } Device ID: { $id }
    Password: { $password }
home-new-temp-password = New temporary password
home-fixed-password = Fixed password
home-not-set = Not set
home-change = Change
home-set = Set
home-fixed-password-tip = A fixed password stays the same until you change it, so you can connect when nobody is at this computer to accept.
home-clear = Clear
home-new-password = New password
home-repeat-password = Repeat password
home-password-min8 = At least 8 characters
home-passwords-differ = The passwords don't match
# Who is connected now. $name: the connected device.
home-conn-viewing = “{ $name }” is viewing this screen
home-conn-controlling = “{ $name }” is controlling this computer
home-conn-console = “{ $name }” has a console open
home-conn-ports = “{ $name }” is forwarding ports
home-conn-files = “{ $name }” is transferring files

## Start screen: signing in and signing up

home-waiting-other-device = Waiting for approval on your other device…
home-use-email-code = Use an email code instead
home-use-approval = Approve on another device instead
home-no-approver = None of your other devices is online to approve this
# $email: where the code went.
home-code-sent-to = We sent a code to { $email }
home-code-hint = 6-digit code
home-email = Email
home-password-rules = At least 6 characters
home-password = Password
home-signing-in = Signing in…
home-signing-up = Creating your account…
home-verify = Verify
home-verifying = Verifying…
home-no-account = Don't have an account?
home-have-account = Already have an account?
# $seconds: until a new code can be sent.
home-resend-wait = Resend in { $seconds } s
home-resend = Resend code

## Settings: About

about-updates = Updates
about-copy-version = Copy version
about-host-build = Background service version
about-support = Support
about-copy-email = Copy email address
about-terms = Terms of Service
about-privacy = Privacy Policy
about-licenses = Open-source licenses
about-licenses-bundled = Licenses of the included components
# $count: number of libraries listed.
about-licenses-libraries = Libraries ({ $count })

## Feedback

feedback-row = Feedback
feedback-open = Send feedback…
feedback-hint = Tell us what happened or what you'd like to see
feedback-attach-logs = Attach logs
feedback-note = Logs help us find problems. They contain no passwords, files or screen content.
feedback-send = Send
feedback-sending = Sending…
feedback-sent = Thank you! Your feedback was sent.
feedback-failed = Couldn't send your feedback: { $error }
# $max: the most characters allowed.
feedback-too-long = Feedback can be at most { $max } characters

## Sample devices for screenshots

demo-device-office = Office PC
demo-device-home = Home Mac

## Bar shown while this computer is being accessed

# $count: devices connected to this computer.
hostbar-count =
    { $count ->
        [one] { $count } device connected
       *[other] { $count } devices connected
    }
host-now-title = Connected to this computer
