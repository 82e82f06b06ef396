# Errores del servicio de cuentas, inicio de sesión a través del navegador web, historial de conexiones.

# El nombre del producto. Se usa dentro de muchos otros mensajes.
brand = Mavu Remote

## Errores del servicio de cuentas
## Se muestran cuando falla el inicio de sesión, el registro o la gestión de la cuenta.

account-invalid-credentials = Correo electrónico o contraseña incorrectos
account-email-not-confirmed = Su correo electrónico aún no se ha verificado
account-user-exists = Este correo electrónico ya está registrado
account-weak-password = La contraseña es demasiado corta: use al menos 6 caracteres
account-bad-code = El código de verificación es incorrecto o ha caducado
account-rate-limited = Demasiados intentos, vuelva a intentarlo más tarde
account-session-expired = Su sesión ha caducado, vuelva a iniciar sesión
account-clock = La hora de este dispositivo es incorrecta, corrija la hora del sistema
# $error: el error de red, con las palabras del sistema.
account-network = No se puede acceder al servicio de cuentas: { $error }
# $detail: el mensaje que devolvió el servicio.
account-service-error = El servicio de cuentas devolvió un error: { $detail }
account-no-session = No ha iniciado sesión, inicie sesión primero
account-bad-user-id = ID de usuario no válido
account-unknown-result = El servicio de cuentas devolvió un resultado inesperado
# $error: por qué no se pudo leer la respuesta.
account-bad-data = El servicio de cuentas envió una respuesta que no se pudo leer: { $error }
account-name-length = El nombre está vacío o es demasiado largo
account-bad-request-id = ID de solicitud no válido
account-request-expired = Esta solicitud de inicio de sesión ha caducado
# $status: el código de estado con el que respondió el servicio.
account-presence-failed = No se pudo actualizar el estado en línea de este dispositivo ({ $status })
account-login-denied = Se denegó el inicio de sesión
# $error: por qué falló el envío.
account-code-send-failed = No se pudo enviar el código de verificación: { $error }

## Inicio de sesión a través del navegador web (Google, Apple y otros proveedores)

oauth-cancelled = Se canceló el inicio de sesión
oauth-timeout = El inicio de sesión tardó demasiado, vuelva a intentarlo
oauth-denied = Se denegó el inicio de sesión
# $provider: el proveedor de inicio de sesión, p. ej., Google.
oauth-not-enabled = El inicio de sesión con { $provider } no está disponible
oauth-state-mismatch = La respuesta de inicio de sesión no corresponde a esta solicitud, vuelva a intentarlo
# $error: por qué la aplicación no pudo esperar al navegador.
oauth-cannot-listen = No se pudo preparar la recepción del inicio de sesión desde el navegador: { $error }
oauth-wait-error = Se produjo un error mientras se esperaba al navegador: { $error }
oauth-no-result = El navegador no devolvió ningún resultado de inicio de sesión
oauth-signup-disabled = En este momento no se pueden crear cuentas nuevas de esta forma
oauth-no-email = El proveedor no compartió ninguna dirección de correo electrónico
# $detail: la explicación del proveedor.
oauth-failed = Error al iniciar sesión: { $detail }
oauth-incomplete = No se completó el inicio de sesión
oauth-expired = El enlace de inicio de sesión ha caducado, vuelva a empezar
oauth-cannot-open-browser = No se pudo abrir el navegador web: { $error }
# Página web que se muestra en el navegador una vez iniciada la sesión.
oauth-page-done-title = Ha iniciado sesión
oauth-page-done = Ha iniciado sesión en { brand }. Puede cerrar esta página y volver a la aplicación.
# Página web que se muestra en el navegador cuando falla el inicio de sesión.
oauth-page-failed-title = Error al iniciar sesión
oauth-page-failed = No se pudo iniciar sesión en { brand }. Cierre esta página y vuelva a intentarlo en la aplicación.

## Historial de conexiones
## Una entrada por conexión: quién se conectó, a qué dispositivo y cómo.

# Sustituye a un dispositivo que ya no está en la cuenta.
connlog-gone = Dispositivo eliminado
connlog-kind-control = Control remoto
connlog-kind-view = Visualización de pantalla
connlog-kind-files = Transferencia de archivos
connlog-kind-console = Consola
connlog-kind-ports = Reenvío de puertos
# $peer: el dispositivo que se conectó; $host: el dispositivo al que se conectó.
connlog-activity-control = { $peer } controló { $host }
connlog-activity-view = { $peer } vio la pantalla de { $host }
connlog-activity-files = { $peer } transfirió archivos con { $host }
connlog-activity-console = { $peer } abrió una consola en { $host }
connlog-activity-ports = { $peer } reenvió puertos de { $host }
# Cómo se permitió la conexión.
connlog-via-account = Misma cuenta
connlog-via-temporary = Contraseña temporal
connlog-via-fixed = Contraseña fija
connlog-via-approval = Aceptada en el dispositivo
connlog-via-resume = Conexión reanudada
