# Hauptanwendung: meine Geräte und Portweiterleitung.

## Navigation und Favoriten

nav-assist = Fernhilfe
fav-title = Favoriten
fav-add = Zu Favoriten hinzufügen
fav-remove = Aus Favoriten entfernen
fav-forget-password = Gespeichertes Passwort vergessen

## Meine Geräte: die Liste

dev-no-match = Keine Geräte passen zu Ihrer Suche
dev-badge-more = Mehr
dev-entry-files = Dateien
dev-entry-view = Ansehen
dev-entry-ports = Ports
# $label: einer der Einträge oben; $count: wie viele offen sind.
dev-entry-with-count = { $label } ({ $count })
dev-copy-id = Geräte-ID kopieren
dev-remove-from-account = Aus dem Konto entfernen
dev-change-fixed-password = Festes Passwort ändern
dev-set-fixed-password = Festes Passwort festlegen
dev-hosting-off = Fernzugriff aus
dev-hosting-on = Fernzugriff an
dev-signed-out-note = Melden Sie sich an, um hier die Geräte Ihres Kontos zu sehen.
dev-sign-in-up = Anmelden oder registrieren
dev-count =
    { $total ->
        [one] { $total } Gerät
       *[other] { $total } Geräte
    }
dev-count-online =
    { $total ->
        [one] { $total } Gerät
       *[other] { $total } Geräte
    } · { $online } online
dev-refreshing = Wird aktualisiert…
dev-refresh = Aktualisieren
dev-offline = Offline
dev-online = Online
dev-checking = Wird geprüft…
dev-status-unknown = Status unbekannt
dev-show-window = Fenster anzeigen
dev-show-all-count = Alle anzeigen ({ $count })
dev-ports-open =
    { $count ->
        [one] { $count } Port weitergeleitet
       *[other] { $count } Ports weitergeleitet
    }
dev-empty-note = Geräte, die Sie mit Ihrem Konto anmelden, erscheinen hier.

## Meine Geräte: Gerätedetails

dev-config = Konfiguration
dev-info-model = Modell
dev-info-system = System
dev-info-cpu = Prozessor
dev-info-gpu = Grafik
dev-info-memory = Arbeitsspeicher
dev-info-screens = Bildschirme
dev-info-mac = MAC-Adresse
dev-info-hostname = Computername
dev-info-version = { brand }-Version
# Steht zwischen den Einträgen einer Liste.
dev-list-separator = { ", " }
dev-remove-title = „{ $name }“ aus Ihrem Konto entfernen?
dev-remove-body = Das Gerät bleibt installiert, erscheint aber erst wieder in Ihrem Konto, wenn es sich erneut anmeldet.
dev-in-use = Verwendet von { $peer }
dev-end-failed = Die Verbindung auf „{ $device }“ konnte nicht beendet werden
dev-end-update = Aktualisieren Sie { brand } auf „{ $device }“, um dessen Verbindungen von hier aus zu beenden
dev-end-offline = „{ $device }“ ist offline
dev-end-gone = Diese Verbindung ist bereits beendet
dev-details = Details

## Meine Geräte: Smartphones und Tablets

dev-phones = Smartphones und Tablets
dev-control-only = Kann steuern, aber nicht gesteuert werden
dev-phone-note = Smartphones und Tablets in Ihrem Konto können Ihre Computer steuern, aber selbst nicht gesteuert werden.
dev-phone-last = Zuletzt verwendet: { $date }
dev-remove-phone-body = Dieses Smartphone oder Tablet wird von Ihrem Konto abgemeldet.

## Portweiterleitung: Vorlagen und Beispiele

pf-preset-rdp = Remotedesktop (RDP)
pf-preset-web = Webseite
pf-preset-web-port = Webseite (Port { $port })
pf-demo-screen-sharing = Bildschirmfreigabe
pf-demo-nas = NAS-Verwaltungsseite
pf-test-rule = Testweiterleitung (Port { $port })
pf-default-name = Port { $port }
pf-open-browser = Im Browser öffnen
pf-open-screen-sharing = Bildschirmfreigabe öffnen
pf-open-rdp = Remotedesktop öffnen
# $target: Adresse und Port auf der Gegenseite; $device: das entfernte Gerät; $local: die Adresse auf diesem Computer.
pf-sentence = { $target } auf „{ $device }“ ist auf diesem Computer unter { $local } erreichbar
pf-hint-rdp-mac = Fügen Sie in Windows App (Microsoft Remotedesktop) einen PC mit { $address } hinzu
pf-hint-rdp-win = Verbinden Sie sich in der Remotedesktopverbindung mit { $address }
pf-hint-ssh = Verbinden mit: ssh -p { $port } localhost
pf-hint-vnc = Verbinden Sie sich in einem VNC-Viewer mit { $address }

## Portweiterleitung: die Seite eines Geräts

pf-page-intro = Nutzen Sie Dienste auf „{ $name }“, als liefen sie auf diesem Computer.
pf-page-info = Weitergeleitete Ports funktionieren, solange diese App geöffnet und das entfernte Gerät online ist.
pf-idle = Nicht in Gebrauch
pf-connected = Verbunden · { $route }
pf-connected-rtt = Verbunden · { $route } · { $ms } ms
pf-update-host = Das entfernte Gerät konnte nicht aktualisiert werden: { $error }
pf-retrying = Neuer Versuch…
pf-add = Weiterleitung hinzufügen
pf-device-offline = Gerät offline
pf-empty = Noch keine weitergeleiteten Ports
pf-add-preset-tip = { $name } weiterleiten (Port { $port })
pf-off = Aus
pf-waiting = Warten auf das Gerät…
pf-paused = Pausiert, solange „{ $device }“ offline ist
pf-resume = Fortsetzen
pf-ready = Bereit
pf-traffic =
    { $count ->
        [one] { $count } Verbindung
       *[other] { $count } Verbindungen
    } · ↓ { $down } · ↑ { $up }
pf-edit = Bearbeiten
pf-turn-off = Ausschalten
pf-turn-on = Einschalten
pf-copy-local = Lokale Adresse kopieren
pf-delete-title = „{ $name }“ löschen?

## Portweiterleitung: hinzufügen und bearbeiten

pf-host-required = Geben Sie die entfernte Adresse ein
pf-port-range = Geben Sie einen Port von 1 bis 65535 ein
pf-local-range = Geben Sie einen lokalen Port von 1 bis 65535 ein
pf-local-taken = Port { $port } wird auf diesem Computer bereits verwendet
pf-edit-title = Weiterleitung bearbeiten
pf-add-title = Weiterleitung hinzufügen
pf-custom = Benutzerdefiniert
pf-name-hint = Name (optional)
pf-remote-address = Entfernte Adresse
pf-remote-address-tip = Die Adresse aus Sicht des entfernten Geräts. Verwenden Sie localhost für einen Dienst auf diesem Gerät selbst.
pf-remote-port = Entfernter Port
pf-local-port = Lokaler Port
pf-example = Zum Beispiel: { $value }
pf-summary = localhost:{ $local } nach { $target }

## Portweiterleitung: Übersicht und Beenden

pf-turn-all-off = Alle ausschalten
pf-overview-info = Mit Portweiterleitung erreichen Sie Dienste auf Ihren entfernten Geräten von diesem Computer aus.
pf-none-on = Keine Weiterleitung eingeschaltet
pf-quit-title =
    { $count ->
        [one] { $count } Weiterleitung ist noch eingeschaltet
       *[other] { $count } Weiterleitungen sind noch eingeschaltet
    }
pf-quit-body = Beim Beenden wird die Portweiterleitung ausgeschaltet. Sie können die App stattdessen im Hintergrund weiterlaufen lassen.
pf-keep-running = Weiterlaufen lassen
pf-quit-stop = Stoppen und beenden
