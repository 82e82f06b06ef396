# Fehler des Kontodienstes, Anmeldung über den Webbrowser, Verbindungsverlauf.

# Der Produktname. Wird in vielen anderen Meldungen verwendet.
brand = Mavu Remote

## Fehler des Kontodienstes

account-invalid-credentials = E-Mail-Adresse oder Passwort ist falsch
account-email-not-confirmed = Ihre E-Mail-Adresse wurde noch nicht bestätigt
account-user-exists = Diese E-Mail-Adresse ist bereits registriert
account-weak-password = Das Passwort ist zu kurz: Verwenden Sie mindestens 6 Zeichen
account-bad-code = Der Bestätigungscode ist falsch oder abgelaufen
account-rate-limited = Zu viele Versuche, versuchen Sie es später erneut
account-session-expired = Ihre Anmeldung ist abgelaufen, melden Sie sich erneut an
account-clock = Die Uhrzeit dieses Geräts stimmt nicht, korrigieren Sie die Systemzeit
# $error: der Netzwerkfehler.
account-network = Der Kontodienst ist nicht erreichbar: { $error }
# $detail: die Meldung des Dienstes.
account-service-error = Der Kontodienst hat einen Fehler gemeldet: { $detail }
account-no-session = Sie sind nicht angemeldet, melden Sie sich zuerst an
account-bad-user-id = Ungültige Benutzer-ID
account-unknown-result = Der Kontodienst hat ein unerwartetes Ergebnis geliefert
account-bad-data = Die Antwort des Kontodienstes konnte nicht gelesen werden: { $error }
account-name-length = Der Name ist leer oder zu lang
account-bad-request-id = Ungültige Anfrage-ID
account-request-expired = Diese Anmeldeanfrage ist abgelaufen
# $status: der Statuscode der Antwort.
account-presence-failed = Der Online-Status dieses Geräts konnte nicht aktualisiert werden ({ $status })
account-login-denied = Die Anmeldung wurde abgelehnt
account-code-send-failed = Der Bestätigungscode konnte nicht gesendet werden: { $error }

## Anmeldung über den Webbrowser (Google, Apple und andere Anbieter)

oauth-cancelled = Die Anmeldung wurde abgebrochen
oauth-timeout = Die Anmeldung hat zu lange gedauert, versuchen Sie es erneut
oauth-denied = Die Anmeldung wurde abgelehnt
# $provider: der Anmeldeanbieter, z. B. Google.
oauth-not-enabled = Die Anmeldung mit { $provider } ist nicht verfügbar
oauth-state-mismatch = Die Antwort passt nicht zu dieser Anmeldung, versuchen Sie es erneut
oauth-cannot-listen = Die Anmeldung aus dem Browser kann nicht empfangen werden: { $error }
oauth-wait-error = Fehler beim Warten auf den Browser: { $error }
oauth-no-result = Der Browser hat kein Anmeldeergebnis geliefert
oauth-signup-disabled = Auf diesem Weg können derzeit keine neuen Konten erstellt werden
oauth-no-email = Der Anbieter hat keine E-Mail-Adresse übermittelt
oauth-failed = Anmeldung fehlgeschlagen: { $detail }
oauth-incomplete = Die Anmeldung wurde nicht abgeschlossen
oauth-expired = Der Anmeldelink ist abgelaufen, beginnen Sie von vorn
oauth-cannot-open-browser = Der Webbrowser konnte nicht geöffnet werden: { $error }
# Webseite im Browser nach erfolgreicher Anmeldung.
oauth-page-done-title = Sie sind angemeldet
oauth-page-done = Sie sind bei { brand } angemeldet. Sie können diese Seite schließen und zur App zurückkehren.
# Webseite im Browser, wenn die Anmeldung fehlgeschlagen ist.
oauth-page-failed-title = Anmeldung fehlgeschlagen
oauth-page-failed = Die Anmeldung bei { brand } hat nicht funktioniert. Schließen Sie diese Seite und versuchen Sie es in der App erneut.

## Verbindungsverlauf

connlog-gone = Entferntes Gerät
connlog-kind-control = Fernsteuerung
connlog-kind-view = Bildschirm ansehen
connlog-kind-files = Dateiübertragung
connlog-kind-console = Konsole
connlog-kind-ports = Portweiterleitung
# $peer: das verbindende Gerät; $host: das Gerät, mit dem es verbunden war.
connlog-activity-control = { $peer } hat { $host } ferngesteuert
connlog-activity-view = { $peer } hat den Bildschirm von { $host } angesehen
connlog-activity-files = { $peer } hat Dateien mit { $host } ausgetauscht
connlog-activity-console = { $peer } hat eine Konsole auf { $host } geöffnet
connlog-activity-ports = { $peer } hat Ports von { $host } weitergeleitet
# Wie die Verbindung erlaubt wurde.
connlog-via-account = Gleiches Konto
connlog-via-temporary = Temporäres Passwort
connlog-via-fixed = Festes Passwort
connlog-via-approval = Auf dem Gerät angenommen
connlog-via-resume = Fortgesetzte Verbindung
