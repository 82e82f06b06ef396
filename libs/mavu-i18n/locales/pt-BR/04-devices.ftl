# Aplicativo principal: meus dispositivos e redirecionamento de portas.

## Navegação e favoritos

nav-assist = Assistência remota
fav-title = Favoritos
fav-add = Adicionar aos favoritos
fav-remove = Remover dos favoritos
fav-forget-password = Esquecer a senha salva

## Meus dispositivos: a lista

dev-no-match = Nenhum dispositivo corresponde à sua pesquisa
dev-badge-more = Mais
# Formas de acessar um dispositivo, mostradas no cartão dele.
dev-entry-files = Arquivos
dev-entry-view = Ver
dev-entry-ports = Portas
# $label: uma das entradas acima; $count: quantas estão abertas.
dev-entry-with-count = { $label } ({ $count })
dev-copy-id = Copiar ID do dispositivo
dev-remove-from-account = Remover da conta
dev-change-fixed-password = Alterar senha fixa
dev-set-fixed-password = Definir senha fixa
dev-hosting-off = Acesso remoto desativado
dev-hosting-on = Acesso remoto ativado
dev-signed-out-note = Entre para ver aqui os dispositivos da sua conta.
dev-sign-in-up = Entrar ou criar conta
# $total: número de dispositivos na conta.
dev-count =
    { $total ->
        [one] { $total } dispositivo
       *[other] { $total } dispositivos
    }
# $total: número de dispositivos; $online: quantos estão on-line.
dev-count-online =
    { $total ->
        [one] { $total } dispositivo
       *[other] { $total } dispositivos
    } · { $online } on-line
dev-refreshing = Atualizando…
dev-refresh = Atualizar
dev-offline = Off-line
dev-online = On-line
dev-checking = Verificando…
dev-status-unknown = Status desconhecido
dev-show-window = Mostrar janela
dev-show-all-count = Mostrar tudo ({ $count })
# $count: portas redirecionadas ativas para este dispositivo.
dev-ports-open =
    { $count ->
        [one] { $count } porta redirecionada
       *[other] { $count } portas redirecionadas
    }
dev-empty-note = Os dispositivos em que você entrar com sua conta aparecem aqui.

## Meus dispositivos: detalhes do dispositivo

dev-config = Configuração
dev-info-model = Modelo
dev-info-system = Sistema
dev-info-cpu = Processador
dev-info-gpu = Placa de vídeo
dev-info-memory = Memória
dev-info-screens = Telas
dev-info-mac = Endereço MAC
dev-info-hostname = Nome do computador
dev-info-version = Versão do { brand }
# Vai entre os itens de uma lista, por exemplo, dois tamanhos de tela.
dev-list-separator = { ", " }
# $name: o nome do dispositivo.
dev-remove-title = Remover “{ $name }” da sua conta?
dev-remove-body = O dispositivo continua instalado, mas deixa de aparecer na sua conta até entrar novamente.
# $peer: o dispositivo conectado a ele.
dev-in-use = Em uso por { $peer }
# $device: o dispositivo cuja conexão seria encerrada.
dev-end-failed = Não foi possível encerrar a conexão em “{ $device }”
dev-end-update = Atualize o { brand } em “{ $device }” para encerrar as conexões dele daqui
dev-end-offline = “{ $device }” está off-line
dev-end-gone = Essa conexão já foi encerrada
dev-details = Detalhes

## Meus dispositivos: celulares e tablets

dev-phones = Celulares e tablets
dev-control-only = Pode controlar, não pode ser controlado
dev-phone-note = Os celulares e tablets da sua conta podem controlar seus computadores, mas não podem ser controlados.
# $date: quando foi usado pela última vez.
dev-phone-last = Último uso: { $date }
dev-remove-phone-body = Este celular ou tablet será desconectado da sua conta.

## Redirecionamento de portas: predefinições e exemplos

pf-preset-rdp = Área de Trabalho Remota (RDP)
pf-preset-web = Página da web
pf-preset-web-port = Página da web (porta { $port })
pf-demo-screen-sharing = Compartilhamento de Tela
pf-demo-nas = Página de administração do NAS
pf-test-rule = Redirecionamento de teste (porta { $port })
# Nome dado a um redirecionamento que o usuário não nomeou.
pf-default-name = Porta { $port }
pf-open-browser = Abrir no navegador
pf-open-screen-sharing = Abrir o Compartilhamento de Tela
pf-open-rdp = Abrir a Área de Trabalho Remota
# $target: endereço e porta no lado remoto; $device: o dispositivo remoto; $local: o endereço neste computador.
pf-sentence = { $target } em “{ $device }” está disponível em { $local } neste computador
# $address: o endereço local ao qual se conectar.
pf-hint-rdp-mac = No Windows App (Microsoft Remote Desktop), adicione um PC em { $address }
pf-hint-rdp-win = Na Conexão de Área de Trabalho Remota, conecte-se a { $address }
pf-hint-ssh = Conecte-se com: ssh -p { $port } localhost
pf-hint-vnc = Em um visualizador VNC, conecte-se a { $address }

## Redirecionamento de portas: a página de um dispositivo

pf-page-intro = Use os serviços de “{ $name }” como se estivessem sendo executados neste computador.
pf-page-info = As portas redirecionadas funcionam enquanto este app estiver aberto e o dispositivo remoto estiver on-line.
pf-idle = Sem uso
# $route: o caminho de rede, por exemplo, “P2P (IPv6)”.
pf-connected = Conectado · { $route }
# $ms: tempo de ida e volta em milissegundos.
pf-connected-rtt = Conectado · { $route } · { $ms } ms
pf-update-host = Não foi possível atualizar o dispositivo remoto: { $error }
pf-retrying = Tentando novamente…
pf-add = Adicionar redirecionamento
pf-device-offline = Dispositivo off-line
pf-empty = Nenhuma porta redirecionada ainda
# $name: o nome de uma predefinição; $port: a porta dela.
pf-add-preset-tip = Redirecionar { $name } (porta { $port })
pf-off = Desativado
pf-waiting = Aguardando o dispositivo…
pf-paused = Pausado enquanto “{ $device }” estiver off-line
pf-resume = Retomar
pf-ready = Pronto
# $count: conexões abertas; $down e $up: dados recebidos e enviados, já formatados.
pf-traffic =
    { $count ->
        [one] { $count } conexão
       *[other] { $count } conexões
    } · ↓ { $down } · ↑ { $up }
pf-edit = Editar
pf-turn-off = Desativar
pf-turn-on = Ativar
pf-copy-local = Copiar endereço local
pf-delete-title = Excluir “{ $name }”?

## Redirecionamento de portas: adicionar e editar

pf-host-required = Digite o endereço remoto
pf-port-range = Digite uma porta de 1 a 65535
pf-local-range = Digite uma porta local de 1 a 65535
pf-local-taken = A porta { $port } já está em uso neste computador
pf-edit-title = Editar redirecionamento
pf-add-title = Adicionar redirecionamento
pf-custom = Personalizado
pf-name-hint = Nome (opcional)
pf-remote-address = Endereço remoto
pf-remote-address-tip = O endereço como o dispositivo remoto o vê. Use localhost para um serviço no próprio dispositivo.
pf-remote-port = Porta remota
pf-local-port = Porta local
# $value: uma entrada de exemplo.
pf-example = Por exemplo: { $value }
# $local: a porta local; $target: para onde ela leva no lado remoto.
pf-summary = localhost:{ $local } para { $target }

## Redirecionamento de portas: visão geral e saída

pf-turn-all-off = Desativar todos
pf-overview-info = O redirecionamento de portas torna os serviços dos seus dispositivos remotos acessíveis a partir deste computador.
pf-none-on = Nenhum redirecionamento está ativo
# $count: redirecionamentos ativos.
pf-quit-title =
    { $count ->
        [one] { $count } redirecionamento ainda está ativo
       *[other] { $count } redirecionamentos ainda estão ativos
    }
pf-quit-body = Sair desativa o redirecionamento de portas. Em vez disso, você pode manter o app em execução em segundo plano.
pf-keep-running = Manter em execução
pf-quit-stop = Parar e sair
