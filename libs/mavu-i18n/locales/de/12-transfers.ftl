# Dateiübertragung auf dem Host, Übertragungen auf dem steuernden Gerät.

## Dateiübertragung auf dem Host
## Vom Host an das steuernde Gerät gesendet, wenn ein Dateivorgang fehlschlägt.

files-not-connected = Nicht mit dem entfernten Computer verbunden
files-old-host = Der entfernte Computer braucht dafür eine neuere Version von { brand }
files-old-host-mkdir = Der entfernte Computer braucht eine neuere Version von { brand }, um Ordner zu erstellen
files-refused-view-only = Im Nur-Ansehen-Modus können keine Dateien übertragen werden
files-refused-receive = Die Gegenseite nimmt keine Dateien an
files-refused-browse = Die Gegenseite erlaubt nicht, ihre Dateien zu durchsuchen und herunterzuladen
files-bad-path = Nicht unterstützter Pfad: { $path }
files-cannot-open = { $path } kann nicht geöffnet werden
files-not-a-file = Keine Datei: { $path }
files-not-a-folder = Kein Ordner: { $path }
files-resume-beyond-end = Die Fortsetzungsposition liegt hinter dem Dateiende
files-shrank-while-sending = Die Datei ist während des Sendens kleiner geworden
files-bad-name = Ungültiger Dateiname: { $name }
files-bad-folder-name = Ungültiger Ordnername
files-name-taken = Eine Datei oder ein Ordner mit diesem Namen ist bereits vorhanden
files-cannot-make-folder = Ordner { $path } kann nicht erstellt werden
files-folder-missing = Der Ordner ist nicht vorhanden: { $path }
files-cannot-create-path = { $path } kann nicht erstellt werden
files-cannot-write = In { $path } kann nicht geschrieben werden

## Ausgangspunkte der Dateiliste des Hosts

files-root-desktop = Schreibtisch
files-root-documents = Dokumente
files-root-documents-mac = Dokumente
files-root-downloads = Downloads
files-root-home = Persönlicher Ordner
files-root-disk = Festplatte (/)
# $drive: ein Windows-Laufwerksbuchstabe, z. B. C:
files-root-local-disk = Lokaler Datenträger ({ $drive })

## Übertragungen auf dem steuernden Gerät

transfer-cancelled = Abgebrochen
transfer-clipboard = Zwischenablage
transfer-tag-clipboard = { $name } (Zwischenablage)
transfer-tag-download = { $name } (Download)
transfer-folder-label =
    { $name } ({ $count ->
        [one] { $count } Datei
       *[other] { $count } Dateien
    })
transfer-not-resumed = Die Übertragung konnte nicht fortgesetzt werden und hat neu begonnen
transfer-interrupted = Die Übertragung wurde unterbrochen
transfer-too-many-files = Zu viele Dateien: höchstens { $max } auf einmal
transfer-empty-folder = Der Ordner ist leer
transfer-cannot-open-error = { $path } kann nicht geöffnet werden: { $error }
transfer-old-host-into = Die Version des entfernten Computers kann keine Dateien in einen gewählten Ordner empfangen
transfer-old-host-folders = Die Version des entfernten Computers kann keine Ordner übertragen
transfer-old-host-download-folder = Die Version des entfernten Computers kann keine Ordner herunterladen
transfer-old-host-resume = Die Version des entfernten Computers kann Übertragungen nicht fortsetzen
transfer-changed-while-sending = Die Datei hat sich während des Sendens geändert
transfer-not-confirmed = Der entfernte Computer hat den Empfang der Datei nicht bestätigt
transfer-folder-too-big = Der Ordner ist zu groß (mehr als { $size })
transfer-clipboard-too-big = Die kopierten Dateien sind zu groß (mehr als { $size })
transfer-remote-clipboard-too-big = Die auf dem entfernten Computer kopierten Dateien sind zu groß (mehr als { $size })
transfer-cannot-stage = Die Dateien konnten nicht zum Einfügen vorbereitet werden: { $error }
transfer-shrank-on-host = Die Datei ist auf dem entfernten Computer während des Sendens kleiner geworden
transfer-cannot-create-file = Die Datei konnte nicht erstellt werden
transfer-too-much-data = Es kamen mehr Daten an, als die Datei enthält
transfer-download-interrupted = Der Download wurde nach { $got } von { $size } abgebrochen
