# Hauptanwendung: Startbildschirm, Einstellungen, Anmeldung, Infobereich und Mitteilungen.

## Konto: Anmeldung auf einem neuen Gerät

acct-wait-approval-info = Bestätigen Sie diese Anmeldung auf einem Gerät, das bereits bei Ihrem Konto angemeldet ist.
acct-code-new-device = Dies ist ein neues Gerät. Geben Sie den Code ein, den wir an Ihre E-Mail-Adresse gesendet haben.
acct-code-sign-up = Geben Sie den Code aus der E-Mail ein, um die Registrierung abzuschließen.
acct-removed = Dieses Gerät wurde aus Ihrem Konto entfernt
acct-host-left = Dieser Computer gehört nicht mehr zu Ihrem Konto
acct-oauth-signing-in = Anmeldung läuft…
acct-oauth-continue = Setzen Sie die Anmeldung mit { $provider } in Ihrem Browser fort
acct-oauth-return = Kehren Sie danach hierher zurück
acct-oauth-button = Weiter mit { $provider }
acct-or = oder

## Infobereich und Menüleiste

tray-still-running = { brand } läuft noch
tray-hidden-balloon = { brand } läuft im Hintergrund weiter. Andere Geräte können sich weiterhin verbinden.
# $place: „menubar“ auf dem Mac, sonst „tray“; $this: „mac“ oder „pc“.
tray-note-body =
    { brand } läuft { $place ->
        [menubar] in der Menüleiste
       *[tray] im Infobereich
    } weiter, und andere können sich weiterhin mit { $this ->
        [mac] diesem Mac
       *[pc] diesem Computer
    } verbinden. Klicken Sie dort auf das Symbol, um es zu öffnen.
tray-hosting-on = Fernzugriff ist an

## Einstellungen

settings-close-to-tray =
    Beim Schließen des Fensters { $place ->
        [menubar] in der Menüleiste
       *[tray] im Infobereich
    } weiterlaufen
settings-autostart = { brand } beim Starten des Computers öffnen
settings-tab-general = Allgemein
settings-tab-security = Sicherheit
settings-tab-about = Über
settings-share-wallpaper = Schreibtischhintergrund für entfernte Geräte anzeigen
settings-appearance = Erscheinungsbild
settings-theme-system = Wie System
settings-theme-light = Hell
settings-theme-dark = Dunkel
settings-cmd-as-ctrl = ⌘ Befehlstaste als Strg verwenden
settings-cmd-as-ctrl-tip = Wenn Sie von diesem Mac aus einen Windows- oder Linux-Computer steuern, wirkt die ⌘ Befehlstaste wie Strg, sodass ⌘C und ⌘V wie gewohnt kopieren und einfügen.
settings-host-permissions = Was andere auf diesem Computer dürfen
settings-identity = Geräteidentität
settings-copy-identity = Identitätsschlüssel kopieren
settings-logs = Protokolle
settings-open-logs = Protokollordner öffnen

## Startbildschirm: Hinweise und Fenster

home-login-request = „{ $name }“ möchte sich bei Ihrem Konto anmelden
home-login-request-sub = Erlauben Sie es nur, wenn es Ihr eigenes Gerät ist
home-cert-renewing = Das Zertifikat dieses Geräts wird erneuert…
# Fenstertitel. $name: das entfernte Gerät.
home-title-files = Dateien auf { $name }
home-title-console = Konsole auf { $name }
home-title-view = { $name } ansehen
home-title-control = { $name } steuern
home-window-failed = Das Fenster konnte nicht geöffnet werden: { $error }
home-enter-id = Geben Sie eine Geräte-ID ein
home-crashed = „{ $title }“ wurde unerwartet beendet
home-reopen = Erneut öffnen
home-crash-report = Absturzbericht senden?
home-crash-report-sub = Der Bericht hilft uns, das Problem zu beheben. Er enthält keine Dateien und keine Bildschirminhalte.
home-send = Senden
home-dont-send = Nicht senden
home-settings-menu = Einstellungen
home-sign-in-up = Anmelden oder registrieren
home-login-waiting = Warten auf Bestätigung…
home-login-confirm-email = Bestätigen Sie in Ihrer E-Mail, dass Sie es sind
home-login-new-device = Neues Gerät: Bestätigen Sie, dass Sie es sind
home-login-title = Bei { brand } anmelden

## Startbildschirm: mit einem entfernten Gerät verbinden

home-control-remote = Entferntes Gerät steuern
home-password-optional-note = Ohne Passwort wird die Gegenseite gebeten, die Verbindung anzunehmen
home-device-id = Geräte-ID
home-password-optional = Passwort (optional)
home-trust-new-key = Der neuen Identität vertrauen und verbinden
home-recent = Zuletzt verwendet
home-remote-computer = Entfernter Computer
home-recent-forget = Aus dem Verlauf entfernen
home-recent-connect-saved = Mit gespeichertem Passwort verbinden
home-recent-fill = ID übernehmen

## Startbildschirm: eine Verbindungsanfrage an diesen Computer

# $kind: control, view, files, console oder ports (control, wenn unbekannt);
# $name: das anfragende Gerät; $this: „mac“ oder „pc“.
home-approval-title =
    { $kind ->
       *[control] „{ $name }“ möchte { $this ->
            [mac] diesen Mac
           *[pc] diesen Computer
        } steuern
        [view] „{ $name }“ möchte { $this ->
            [mac] diesen Mac
           *[pc] diesen Computer
        } ansehen
        [files] „{ $name }“ möchte Dateien mit { $this ->
            [mac] diesem Mac
           *[pc] diesem Computer
        } austauschen
        [console] „{ $name }“ möchte die Konsole { $this ->
            [mac] dieses Macs
           *[pc] dieses Computers
        } öffnen
        [ports] „{ $name }“ möchte Ports { $this ->
            [mac] dieses Macs
           *[pc] dieses Computers
        } weiterleiten
    }
home-approval-peer-id = Deren Geräte-ID { $id }
home-approval-upgrade = Die Gegenseite sieht diesen Computer an und bittet darum, ihn zu steuern
home-approval-code = Prüfen Sie, ob deren Bildschirm diesen Code zeigt:
home-approve = Annehmen

## Startbildschirm: dieser Computer als Host

home-this-computer =
    { $this ->
        [mac] Dieser Mac
       *[pc] Dieser Computer
    }
home-more-settings = Weitere Einstellungen
home-allow-peer = Verbundene Geräte dürfen
home-allow-clipboard = Die Zwischenablage teilen
home-allow-audio = Den Ton dieses Computers hören
home-allow-send-files = Dateien an diesen Computer senden
home-allow-browse = Dateien durchsuchen und herunterladen
home-keep-awake = Diesen Computer während einer Verbindung wach halten
home-keep-awake-tip = Verhindert, dass dieser Computer in den Ruhezustand wechselt, während jemand verbunden ist, damit die Verbindung nicht abbricht.
home-port-mapping = Einen Port am Router öffnen (UPnP)
home-port-mapping-tip = Bittet den Router, einen Port zu öffnen, damit sich mehr Geräte direkt verbinden können.
home-account-control = Meine Geräte verbinden sich ohne Nachfrage
home-account-control-tip = Geräte, die bei Ihrem Konto angemeldet sind, können sich ohne Passwort und ohne Bestätigung mit diesem Computer verbinden.
home-hosting-off = Fernzugriff ist aus
home-hosting-on = Fernzugriff ist an
home-reinstall = Hintergrunddienst neu installieren
home-hosting-tip-mac = Andere Geräte können sich mit diesem Mac verbinden, solange { brand } läuft.
home-hosting-tip = Andere Geräte können sich mit diesem Computer verbinden, solange { brand } läuft.
home-temp-password = Temporäres Passwort
home-copy-id-and-password = ID und Passwort kopieren
# Text, den home-copy-id-and-password in die Zwischenablage legt.
home-id-and-password-clip =
    { brand } Geräte-ID: { $id }
    Passwort: { $password }
home-new-temp-password = Neues temporäres Passwort
home-fixed-password = Festes Passwort
home-not-set = Nicht festgelegt
home-change = Ändern
home-set = Festlegen
home-fixed-password-tip = Ein festes Passwort bleibt gleich, bis Sie es ändern. So können Sie sich verbinden, auch wenn niemand am Computer ist, um anzunehmen.
home-clear = Entfernen
home-new-password = Neues Passwort
home-repeat-password = Passwort wiederholen
home-password-min8 = Mindestens 8 Zeichen
home-passwords-differ = Die Passwörter stimmen nicht überein
home-conn-viewing = „{ $name }“ sieht diesen Bildschirm an
home-conn-controlling = „{ $name }“ steuert diesen Computer
home-conn-console = „{ $name }“ hat eine Konsole geöffnet
home-conn-ports = „{ $name }“ leitet Ports weiter
home-conn-files = „{ $name }“ überträgt Dateien

## Startbildschirm: Anmeldung und Registrierung

home-waiting-other-device = Warten auf Bestätigung auf Ihrem anderen Gerät…
home-use-email-code = Stattdessen einen E-Mail-Code verwenden
home-use-approval = Stattdessen auf einem anderen Gerät bestätigen
home-no-approver = Keines Ihrer anderen Geräte ist online, um dies zu bestätigen
home-code-sent-to = Wir haben einen Code an { $email } gesendet
home-code-hint = 6-stelliger Code
home-email = E-Mail
home-password-rules = Mindestens 6 Zeichen
home-password = Passwort
home-signing-in = Anmeldung läuft…
home-signing-up = Konto wird erstellt…
home-verify = Bestätigen
home-verifying = Wird bestätigt…
home-no-account = Noch kein Konto?
home-have-account = Haben Sie bereits ein Konto?
home-resend-wait = Erneut senden in { $seconds } s
home-resend = Code erneut senden

## Einstellungen: Über

about-updates = Updates
about-copy-version = Version kopieren
about-host-build = Version des Hintergrunddienstes
about-support = Support
about-copy-email = E-Mail-Adresse kopieren
about-terms = Nutzungsbedingungen
about-privacy = Datenschutzerklärung
about-licenses = Open-Source-Lizenzen
about-licenses-bundled = Lizenzen der enthaltenen Komponenten
about-licenses-libraries = Bibliotheken ({ $count })

## Feedback

feedback-row = Feedback
feedback-open = Feedback senden…
feedback-hint = Beschreiben Sie, was passiert ist oder was Sie sich wünschen
feedback-attach-logs = Protokolle anhängen
feedback-note = Protokolle helfen uns, Probleme zu finden. Sie enthalten keine Passwörter, Dateien oder Bildschirminhalte.
feedback-send = Senden
feedback-sending = Wird gesendet…
feedback-sent = Vielen Dank! Ihr Feedback wurde gesendet.
feedback-failed = Ihr Feedback konnte nicht gesendet werden: { $error }
feedback-too-long = Feedback darf höchstens { $max } Zeichen lang sein

## Beispielgeräte für Bildschirmfotos

demo-device-office = Büro-PC
demo-device-home = Mac zu Hause

## Leiste, solange auf diesen Computer zugegriffen wird

hostbar-count =
    { $count ->
        [one] { $count } Gerät verbunden
       *[other] { $count } Geräte verbunden
    }
host-now-title = Mit diesem Computer verbunden
