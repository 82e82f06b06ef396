# Update health: why a new version was rolled back.

## Update health

# $seconds: how long the new version had to stay online.
update-not-stable = Новая версия не продержалась в сети { $seconds } с
update-went-offline = Новая версия снова ушла из сети после запуска
update-not-online = Новая версия не вышла в сеть в течение { $seconds } с
# Follows another reason, hence the lower-case start.
update-restore-failed = не удалось восстановить предыдущую версию: { $error }
