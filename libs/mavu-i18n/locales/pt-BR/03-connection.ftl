# Caminho de rede de uma conexão, conexão pelo servidor, login no dispositivo
# remoto, conexão e sessão em andamento no controlador, erros em palavras
# simples, redirecionamento de portas no controlador, recusa do servidor no login.

## Caminho de rede de uma conexão
## Mostrado nos detalhes da conexão; "P2P" significa um caminho direto ponto a ponto.

route-lan = LAN direta
route-lan-proxy = LAN direta (via proxy local)
route-ipv6 = P2P (IPv6)
route-ipv6-proxy = P2P (IPv6, via proxy local)
route-punched = P2P (travessia de NAT)
route-punched-proxy = P2P (travessia de NAT, via proxy local)
route-relay = Retransmissão
route-relay-proxy = Retransmissão (via proxy local)

## Locais de retransmissão

relay-site-cn-sh = Xangai, China

## Conexão pelo servidor

signal-lost = A conexão com o servidor foi perdida
signal-cannot-connect = Não foi possível conectar ao servidor
signal-version-mismatch = Esta versão do { brand } é muito antiga, atualize-a
signal-update-required = Esta versão do { brand } não é mais compatível. Atualize-a para continuar se conectando.
signal-identity-refused = O servidor não aceitou a identidade deste dispositivo
# $message: o motivo do servidor.
signal-refused = O servidor recusou a conexão: { $message }
peer-no-response = O dispositivo remoto não está respondendo
peer-no-reply = O dispositivo remoto não respondeu a tempo
connect-unknown-device = Não há nenhum dispositivo com este ID
connect-offline = O dispositivo está off-line
connect-rejected = O dispositivo rejeitou a conexão
connect-rate-limited = Muitas tentativas de conexão, tente novamente mais tarde
connect-self = Este é o ID deste próprio dispositivo
connect-key-changed = A identidade do dispositivo remoto mudou. Conecte-se apenas se souber o motivo.

## Recusa do servidor no login

account-reject-bad-cert = O servidor não aceitou o certificado deste dispositivo
account-reject-clock = A hora deste dispositivo está errada, corrija a hora do sistema
account-reject-expired = Seu login expirou, entre novamente
account-reject-wrong-account = Este dispositivo pertence a outra conta
account-reject-not-bound = Este dispositivo não está vinculado a uma conta
account-reject-disabled = Esta conta foi desativada

## Login no dispositivo remoto

auth-resume-expired = A sessão expirou, conecte-se novamente
auth-approval-denied = O lado remoto recusou a conexão ou não respondeu
auth-password-wrong = Senha incorreta
auth-refused = O dispositivo remoto recusou a conexão
# $kind: o tipo de conexão, por exemplo, “Redirecionamento de portas”.
auth-peer-too-old-for = O dispositivo remoto precisa de uma versão mais recente do { brand } para “{ $kind }”
auth-password-needed = Digite a senha do dispositivo remoto
# $seconds: quanto tempo esperar.
auth-too-many-tries = Muitas tentativas, tente novamente em { $seconds ->
        [one] { $seconds } segundo
       *[other] { $seconds } segundos
    }
auth-no-password = O dispositivo remoto não tem senha definida
auth-peer-identity-failed = Não foi possível verificar a identidade do dispositivo remoto

## Conexão, no controlador

status-connecting = Conectando…
status-connecting-server = Conectando ao servidor…
status-finding-device = Procurando o dispositivo…
# $name: o nome do dispositivo remoto.
status-connecting-to = Conectando a “{ $name }”…
status-waiting-approval = Aguardando o outro lado aceitar…
status-checking-password = Verificando a senha…
status-checking-account = Verificando a conta…
status-waiting-picture = Aguardando a imagem…

## Uma sessão em andamento, no controlador

session-disconnected = Desconectado
session-control-closed = A conexão foi fechada
session-drops-at-once = A conexão cai assim que começa. Verifique a rede ou o firewall.
session-host-updating = O computador remoto está atualizando o { brand } e voltará em breve
session-no-decoder = Este dispositivo não consegue decodificar o vídeo do computador remoto
session-undecodable = O vídeo do computador remoto não pode ser decodificado
session-no-picture = Nenhuma imagem está chegando do computador remoto
session-picture-dropping = A imagem está perdendo quadros, a rede está lenta demais
session-picture-other-way = A imagem não está chegando, tentando outro caminho
session-picture-dropped = A imagem parou de chegar
session-privacy-old-host = A versão do computador remoto não oferece suporte à tela de privacidade
controller-ended = A conexão foi encerrada
connection-lost = A conexão foi perdida

## Erros em palavras simples

error-generic = Algo deu errado
error-retry = Algo deu errado, tente novamente
error-permission = Permissão negada
error-not-found = Não encontrado
error-disk-full = O disco está cheio
error-exists = Já existe
error-timeout = Demorou demais
error-peer-offline = O outro dispositivo está off-line
error-unreachable = Não foi possível acessar o outro dispositivo
error-refused = A conexão foi recusada

## Redirecionamento de portas, no controlador

# $port: uma porta deste computador.
ports-local-in-use = A porta { $port } já está em uso neste computador
ports-local-denied = Não é permitido usar a porta { $port } neste computador
ports-local-failed = Não foi possível abrir a porta { $port } neste computador: { $error }
ports-host-no-response = O computador remoto não está respondendo
ports-host-closed = O computador remoto fechou o redirecionamento
ports-closed = O redirecionamento foi fechado
ports-link-timeout = O tempo da conexão redirecionada se esgotou
ports-unsupported = O computador remoto não oferece suporte ao redirecionamento de portas
