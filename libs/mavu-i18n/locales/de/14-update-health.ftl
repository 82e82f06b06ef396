# Zustand nach einem Update: warum eine neue Version zurückgenommen wurde.

## Zustand nach einem Update

update-not-stable = Die neue Version ist keine { $seconds } Sekunden online geblieben
update-went-offline = Die neue Version ist nach dem Start wieder offline gegangen
update-not-online = Die neue Version ist nicht innerhalb von { $seconds } Sekunden online gegangen
# Folgt auf einen anderen Grund, daher der kleine Anfangsbuchstabe.
update-restore-failed = die Wiederherstellung der vorherigen Version ist fehlgeschlagen: { $error }
