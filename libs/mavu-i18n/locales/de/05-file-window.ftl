# Hauptanwendung: Dateiübertragungsfenster und Konsole.

## Dateiübertragungsfenster: Durchsuchen

fw-open-folder-first = Öffnen Sie zuerst einen Ordner
fw-items =
    { $count ->
        [one] { $count } Objekt
       *[other] { $count } Objekte
    }
# $what: ein Dateiname oder fw-items.
fw-upload-what = { $what } hochladen
fw-download-what = { $what } herunterladen
fw-unfinished-title =
    { $count ->
        [one] { $count } Übertragung ist nicht abgeschlossen
       *[other] { $count } Übertragungen sind nicht abgeschlossen
    }
fw-unfinished-close-body = Wenn Sie das Fenster schließen, werden offene Übertragungen abgebrochen.
fw-unfinished-back-body = Wenn Sie zurückgehen, werden offene Übertragungen abgebrochen.
fw-cancel-and-close = Abbrechen und schließen
fw-cancel-and-back = Abbrechen und zurück
fw-keep-transferring = Weiter übertragen
fw-control-tip = Ziehen Sie Dateien zwischen den beiden Seiten, um sie zu kopieren
fw-waiting-approval = Warten, bis die Gegenseite annimmt…
fw-reconnecting = Verbindung wird wiederhergestellt…
fw-up = Nach oben
fw-download-to = Herunterladen nach { $folder }
fw-upload-to = Hochladen nach { $folder }
fw-places = Orte
fw-new-folder = Neuer Ordner
fw-loading = Wird geladen…
fw-refresh = Aktualisieren
fw-col-size = Größe
fw-col-modified = Geändert
fw-truncated = Die ersten { $count } Objekte werden angezeigt
fw-cannot-open = „{ $name }“ kann nicht geöffnet werden
fw-empty-folder = Dieser Ordner ist leer
fw-new-folder-name = Neuer Ordner
fw-upload-to-remote = Auf den entfernten Computer hochladen
fw-download-to-local = Auf diesen Computer herunterladen
fw-cannot-make-folder = Der Ordner konnte nicht erstellt werden: { $error }

## Dateiübertragungsfenster: die Übertragungsliste

fw-transfers = Übertragungen
fw-running = Aktiv: { $count }
fw-clear-finished = Abgeschlossene entfernen
fw-no-transfers = Noch keine Übertragungen
fw-folder-name = Ordner „{ $name }“
fw-show-in-folder = Im Ordner zeigen
fw-job-paused = Pausiert
fw-job-preparing = Wird vorbereitet…
fw-job-rate-left = { $speed } · noch { $left }
fw-job-done = Fertig
fw-job-average = Durchschnitt { $speed }
fw-job-failed = Fehlgeschlagen
fw-dur-hm = { $h } Std. { $m } Min.
fw-dur-ms = { $m } Min. { $s } Sek.
fw-dur-s = { $s } Sek.
fw-cannot-open-error = { $path } kann nicht geöffnet werden: { $error }

## Dateiübertragungsfenster: Beispieleinträge für Bildschirmfotos

fw-demo-report = Quartalsbericht.pdf
fw-demo-notes = Besprechungsnotizen.txt
fw-demo-long-name = Eine Datei mit einem Namen, der viel zu lang für die Liste ist.docx
fw-demo-photos = Urlaubsfotos
fw-demo-project = Projekt

## Konsole

term-scrolled-up =
    { $lines ->
        [one] { $lines } neuere Zeile unten
       *[other] { $lines } neuere Zeilen unten
    }
term-closed = Die Konsole wurde geschlossen
term-starting = Konsole wird gestartet…
term-exited = Die Konsole wurde beendet
term-exited-code = Die Konsole wurde mit Exit-Code { $code } beendet
