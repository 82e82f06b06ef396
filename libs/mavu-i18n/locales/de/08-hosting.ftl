# Hauptanwendung: Sperrpasswort, Verbindungsprotokoll, dieser Computer als Host, Updates.

## Sperrpasswort
## Ein Passwort, das die Einstellungen der App auf diesem Computer schützt.

lock-wrong-password = Falsches Sperrpasswort
lock-current-wrong = Das aktuelle Sperrpasswort ist falsch
lock-save-failed = Das Sperrpasswort konnte nicht gespeichert werden
lock-locked = { brand } ist gesperrt
lock-password = Sperrpasswort
lock-unlock = Entsperren
lock-wait =
    { $seconds ->
        [one] Zu viele Versuche, warten Sie { $seconds } Sekunde
       *[other] Zu viele Versuche, warten Sie { $seconds } Sekunden
    }
lock-forgot = Passwort vergessen?
lock-title-set = Sperrpasswort festlegen
lock-title-change = Sperrpasswort ändern
lock-title-disable = Sperrpasswort ausschalten
lock-title-forgot = Sperrpasswort vergessen
lock-hint-new = Neues Passwort (mindestens { $min } Zeichen)
lock-hint-repeat = Neues Passwort wiederholen
lock-hint-current = Aktuelles Passwort
lock-hint-new-password = Mindestens { $min } Zeichen
lock-set-caption = Ein Sperrpasswort verhindert, dass andere { brand } auf diesem Computer öffnen und die Einstellungen ändern.
lock-forgot-body = Das Sperrpasswort kann nicht wiederhergestellt werden. Um es zurückzusetzen, melden Sie sich auf diesem Computer von Ihrem Konto ab.
lock-sign-out-body = Beim Abmelden werden das Sperrpasswort entfernt und dieser Computer aus Ihrem Konto genommen. Sie können sich danach wieder anmelden.
lock-ok = OK
lock-reset-sign-out = Abmelden und zurücksetzen
lock-too-short = Das Sperrpasswort muss mindestens { $min } Zeichen lang sein
lock-on = Sperrpasswort ist an
lock-turn-off = Ausschalten
lock-change = Ändern
lock-set = Festlegen
lock-notify-connections = Bei Verbindungen im gesperrten Zustand benachrichtigen
lock-security-note = Das Sperrpasswort schützt die Einstellungen dieser App. Es ersetzt nicht das Verbindungspasswort.

## Verbindungsprotokoll

log-not-me-own = Wenn Sie das nicht waren, ändern Sie Ihr Kontopasswort und entfernen Sie Geräte, die Sie nicht kennen.
log-not-me-removed = „{ $peer }“ wurde aus Ihrem Konto entfernt
log-not-me-disconnected = „{ $peer }“ wurde getrennt
log-other-account-via = Anderes Konto · { $via }
log-not-me = Das war ich nicht
log-title = Verbindungsprotokoll
log-show-all = Alle anzeigen
log-load-more = Mehr laden
log-demo-office = Büro-PC
log-remove-title = „{ $peer }“ aus Ihrem Konto entfernen?
log-remove-body = Das Gerät wird abgemeldet und kann Ihr Konto erst wieder nutzen, wenn es sich erneut anmeldet.
log-disconnect-title = „{ $peer }“ trennen?
log-disconnect-body-fixed = Das Gerät kann sich mit dem festen Passwort weiterhin mit „{ $host }“ verbinden. Ändern Sie dieses Passwort, um es auszusperren.
log-disconnect-body = Seine Verbindung mit „{ $host }“ endet sofort.
log-empty = Noch keine Verbindungen
log-other-account = Anderes Konto
log-ending = Wird beendet…
log-ongoing = Läuft
# Datum und Uhrzeit eines Eintrags. $month: 1 bis 12; $day: Tag des Monats; $time: z. B. 14:05.
log-when =
    { $day }. { $month ->
        [1] Jan.
        [2] Feb.
        [3] März
        [4] Apr.
        [5] Mai
        [6] Juni
        [7] Juli
        [8] Aug.
        [9] Sept.
        [10] Okt.
        [11] Nov.
       *[12] Dez.
    }, { $time }
log-when-year =
    { $day }. { $month ->
        [1] Jan.
        [2] Feb.
        [3] März
        [4] Apr.
        [5] Mai
        [6] Juni
        [7] Juli
        [8] Aug.
        [9] Sept.
        [10] Okt.
        [11] Nov.
       *[12] Dez.
    } { $year }, { $time }
log-duration-under-minute = Weniger als eine Minute
log-duration-minutes = { $minutes } Min.
log-duration-hours = { $hours } Std.
log-duration-hours-minutes = { $hours } Std. { $minutes } Min.

## Dieser Computer als Host: Status

hp-off = Fernzugriff ist aus
hp-controlled-by = Gesteuert von „{ $peer }“
hp-viewed-by = Angesehen von „{ $peer }“
hp-connections =
    { $count ->
        [one] { $count } Verbindung
       *[other] { $count } Verbindungen
    }
hp-no-server = Der Server ist nicht erreichbar
hp-update-required = Update erforderlich
hp-ready = Bereit für Verbindungen
# $name: die Datei; $place: place-desktop oder place-downloads.
hp-file-received = „{ $name }“ empfangen, abgelegt in { $place }
hp-no-response = Der Hintergrunddienst reagiert nicht
hp-fixed-saved = Festes Passwort gespeichert
hp-fixed-cleared = Festes Passwort entfernt
hp-no-agent = Der Hintergrunddienst läuft nicht
hp-on-connecting = Wird eingeschaltet…
hp-turned-off = Der Fernzugriff wurde ausgeschaltet

## Dieser Computer als Host: macOS-Berechtigungen

hp-perm-screen = Bildschirmaufnahme
hp-perm-accessibility = Bedienungshilfen
hp-perm-missing = Noch nicht erlaubt
hp-perm-ok = Erlaubt
hp-open-settings = Systemeinstellungen öffnen
hp-perm-screen-add = Wenn { brand } nicht in der Liste steht, klicken Sie auf „+“ und fügen Sie es hinzu.

## Dieser Computer als Host: nicht mit dem Server verbunden

hp-connecting = Verbindung zum Server wird hergestellt…
hp-why-network = Prüfen Sie, ob dieser Computer online ist
hp-why-server = Der Server ist möglicherweise kurz nicht erreichbar
hp-why-proxy = Ein Proxy oder eine Firewall blockiert möglicherweise die Verbindung
hp-why-update = Diese Version ist möglicherweise zu alt, aktualisieren Sie { brand }
hp-retrying = Neuer Versuch…
hp-turn-on = Einschalten

## Updates

upd-demo-notes = Schnellere Verbindungen und Fehlerbehebungen.
upd-downloading = Wird heruntergeladen… { $percent } %
upd-installing = Update wird installiert…
upd-installing-tip = { brand } startet danach von selbst neu.
upd-failed-restored = Das Update ist fehlgeschlagen, daher wurde die vorherige Version wiederhergestellt
upd-failed = Das Update ist fehlgeschlagen
upd-installed = Update installiert
upd-reopen = { brand } erneut öffnen
upd-reopen-tip = Öffnen Sie die App erneut, um die neue Version zu verwenden
upd-available = Update verfügbar
upd-install-title = Update installieren?
upd-install-body = Version { $version } ist bereit zur Installation.
upd-install-closes = Offene Verbindungen werden getrennt.
upd-install-restart = Installieren und neu starten
upd-new-version = Neue Version { $version }
upd-update = Aktualisieren
upd-required-title = Update erforderlich
upd-later = Später
upd-pill = Update
upd-apply-tip = Klicken, um das Update zu installieren
upd-service-not-running = Der Hintergrunddienst läuft nicht, daher kann das Update nicht installiert werden
upd-checking = Suche nach Updates…
upd-updated-to = Auf { $version } aktualisiert
upd-update-to = Auf { $version } aktualisieren
upd-check-failed = Die Suche nach Updates ist fehlgeschlagen
upd-up-to-date = { brand } ist auf dem neuesten Stand
upd-check = Nach Updates suchen
upd-auto = Updates automatisch installieren
upd-auto-tip = Updates werden installiert, während niemand verbunden ist
upd-failed-error = Das Update ist fehlgeschlagen: { $error }
upd-no-confirmation = Das Update hat nicht gemeldet, dass es abgeschlossen ist
upd-windows-by-service = Unter Windows installiert der Hintergrunddienst die Updates
