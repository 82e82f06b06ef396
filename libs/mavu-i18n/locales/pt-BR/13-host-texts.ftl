# Textos enviados pelo host e mostrados no controlador; console; redirecionamento de portas
# verificado no host; captura de tela e telas virtuais.

## Enviados pelo host, mostrados no controlador

host-ended = O computador remoto encerrou a conexão
# $device: o dispositivo cujo usuário a encerrou.
host-ended-by-device = Desconectado por “{ $device }”
host-no-video = O computador remoto não conseguiu iniciar a codificação de vídeo, conecte-se novamente
host-no-user = Nenhum usuário está conectado no computador remoto
# $kind: o tipo de conexão, por exemplo, “Console”.
host-kind-unsupported = O computador remoto não oferece suporte a “{ $kind }”
host-view-only-refused = Não disponível no modo somente visualização
host-view-only-forced = O computador remoto permite apenas visualização
host-control-denied = O lado remoto recusou a solicitação de controle ou não respondeu
host-switched-to-view = O lado remoto mudou para somente visualização
host-switched-to-control = O lado remoto deixou você assumir o controle
host-mac-no-gamepad = Controles de jogo ainda não são compatíveis com um host Mac
host-no-gamepad-driver = O driver de controle de jogo não está instalado no computador remoto
host-mac-no-privacy = A tela de privacidade ainda não é compatível com um host Mac
host-vd-no-driver-installed = O driver de tela virtual não está instalado no computador remoto
host-vd-no-driver = Nenhum driver de tela virtual está disponível no computador remoto
host-vd-unsupported-system = O sistema deste computador não oferece suporte a telas virtuais
host-vd-unsupported = Telas virtuais não são compatíveis
host-vd-busy = A tela virtual está ocupada, tente novamente em instantes
host-vd-in-use = Outra conexão está usando a tela virtual
host-vd-installing = O driver de tela virtual está sendo instalado, tente novamente em instantes
host-mac-screen-permission = O outro Mac não permitiu a gravação de tela para o { brand }. Nesse Mac: Ajustes do Sistema → Privacidade e Segurança → Gravação de Tela e Áudio do Sistema → ative o { brand }.
host-mac-input-permission = O outro Mac não aceita seu teclado e mouse. Nesse Mac: Ajustes do Sistema → Privacidade e Segurança → Acessibilidade → ative o { brand }.

## Tela de privacidade

# Mostrado na própria tela do host enquanto a tela de privacidade está ativada.
privacy-notice = Este computador está sendo usado remotamente. A tela está oculta por privacidade.
privacy-unsupported = A tela de privacidade não está disponível: { $error }

## Console no host

console-no-user = Nenhum usuário está conectado no computador remoto, por isso não é possível abrir um console
console-cannot-start = Não foi possível iniciar a linha de comando
console-cannot-start-pty = Não foi possível iniciar a linha de comando (openpty)
console-cannot-start-as-user = Não foi possível iniciar a linha de comando como o usuário conectado
console-powershell-failed = Não foi possível iniciar o PowerShell: { $error }

## Redirecionamento de portas, verificado no host

ports-port-zero = A porta não pode ser 0
ports-bad-target = Endereço de destino inválido
# $host: o nome do host pesquisado.
ports-host-not-found = O computador remoto não encontra “{ $host }”
ports-resolve-timeout = O tempo se esgotou enquanto o computador remoto procurava “{ $host }”
ports-target-not-allowed = Este endereço não pode ser redirecionado
ports-nothing-listening = Nada está em execução na porta { $port } do computador remoto
# $target: endereço e porta; $error: o erro do sistema.
ports-connect-failed = O computador remoto não consegue se conectar a { $target }: { $error }
ports-connect-timeout = O tempo se esgotou enquanto o computador remoto se conectava a { $target }

## Captura de tela e telas virtuais

screen-recording-unavailable = Permissão de gravação de tela não concedida ou indisponível: { $error }
# Nome de uma tela virtual. $number: 1, 2, ...
vd-name = Tela virtual { $number } do { brand }
vd-driver-not-bundled = O driver de tela virtual não está incluído nesta instalação
vd-driver-declined = A instalação do driver de tela virtual foi recusada
# $class: a classe do sistema que está faltando.
vd-mac-unsupported = O sistema deste Mac não oferece suporte a telas virtuais (falta { $class })
vd-create-failed = Não foi possível criar a tela virtual
vd-bad-resolution = Resolução de tela virtual inválida
vd-size-refused = A tela virtual não aceita { $width }×{ $height }
vd-did-not-appear = A tela virtual não apareceu
