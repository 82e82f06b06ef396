# Estado de la actualización: por qué se revirtió una versión nueva.

## Estado de la actualización

# $seconds: cuánto tiempo debía permanecer en línea la nueva versión.
update-not-stable = La nueva versión no permaneció en línea durante { $seconds } segundos
update-went-offline = La nueva versión volvió a desconectarse después de iniciarse
update-not-online = La nueva versión no se conectó en { $seconds } segundos
# Va después de otro motivo, por eso empieza en minúscula.
update-restore-failed = no se pudo restaurar la versión anterior: { $error }
