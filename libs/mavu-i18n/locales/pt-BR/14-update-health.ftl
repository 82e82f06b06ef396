# Saúde da atualização: por que uma nova versão foi revertida.

## Saúde da atualização

# $seconds: quanto tempo a nova versão precisava ficar on-line.
update-not-stable = A nova versão não ficou on-line por { $seconds } segundos
update-went-offline = A nova versão ficou off-line novamente depois de iniciar
update-not-online = A nova versão não ficou on-line em { $seconds } segundos
# Vem depois de outro motivo, por isso começa com letra minúscula.
update-restore-failed = falha ao restaurar a versão anterior: { $error }
