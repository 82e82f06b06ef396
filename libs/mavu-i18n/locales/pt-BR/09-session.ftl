# Aplicativo principal: janela da sessão remota (barra de ferramentas, menus, lista de transferências, painel de conexão).

## Avisos durante uma sessão

# $name: o nome de uma pasta.
sess-folder-name = { $name } (pasta)
sess-control-requested = Controle solicitado…
sess-waiting-confirm = Aguardando a confirmação do outro lado…
sess-control-granted = Agora você está no controle
sess-privacy-on = A tela de privacidade está ativada: quem está no computador remoto vê uma tela escura
sess-virtual-display-error = Problema na tela virtual: { $error }
# $reason: por que a conexão pela conta não funcionou.
sess-account-fallback = Não foi possível conectar pela sua conta ({ $reason }), conectando com senha
sess-quality-lowered = A qualidade da imagem foi reduzida porque a rede está lenta
sess-quality-recovering = A rede melhorou, aumentando a qualidade da imagem…
sess-network-poor-notice = A rede está ruim, por isso a imagem pode atrasar
sess-pick-folder-title = Escolha uma pasta para enviar
sess-pick-files-title = Escolha arquivos para enviar
sess-host-updating = O computador remoto está atualizando o { brand }…
sess-reconnecting-network = A rede mudou, reconectando…

## Entradas de exemplo para capturas de tela

sess-demo-file-report = Relatório trimestral.pdf
sess-demo-folder = Arquivos do projeto
sess-demo-no-answer = O outro lado não respondeu
sess-demo-photos = Fotos das férias
sess-demo-long-name = Um arquivo com um nome longo demais para esta lista.mov
sess-demo-recording = Gravação de tela.mov

## Sobreposição de estatísticas
## Os números chegam já formatados; ms = milissegundos.

sess-stats-latency = Latência { $p50 } ms · p95 { $p95 } ms
# $decode: tempo de decodificação; $lost: quadros perdidos; $fixed: quadros reparados.
sess-stats-decode = Decodificação { $decode } ms · perdidos { $lost } · reparados { $fixed }
# $size: por exemplo, 1920×1080; $native: o tamanho próprio da tela remota.
sess-stats-picture = Imagem { $size }
sess-stats-picture-native = Imagem { $size } (nativa { $native })
sess-stats-host = Captura { $capture } ms · codificação { $encode } ms · { $fps } fps
# $mbps: limite de taxa de bits; $qp: quantizador; $shown: quadros exibidos por segundo.
sess-stats-cap = Limite { $mbps } Mbit/s · QP { $qp } · { $shown } fps exibidos
sess-stats-audio = Buffer de áudio { $buffer } ms · ocultados { $concealed } · esvaziamentos { $underruns }
sess-confirm-code-hint = Verifique se a outra tela mostra o mesmo código

## Barra de ferramentas

sess-fullscreen = Tela cheia
sess-fullscreen-exit = Sair da tela cheia
sess-screen = Tela
# $n: o número da tela.
sess-screen-n = Tela { $n }
sess-quality = Qualidade
sess-keys = Teclas
sess-files = Arquivos
sess-sound = Som
sess-display-tip = Monitor { $n } · { $size }
sess-sound-on = Som ativado
sess-sound-off = Som desativado
sess-remote-sound-on = Som do computador remoto ativado
sess-remote-sound-off = Som do computador remoto desativado
sess-end-tip = Encerrar a conexão
sess-fold-toolbar = Ocultar barra de ferramentas
sess-show-toolbar = Mostrar barra de ferramentas
sess-reconnecting = Reconectando…
sess-reconnecting-tag = Reconectando
sess-privacy = Tela de privacidade
sess-waiting-approval = Aguardando aprovação…
sess-resume-control = Assumir o controle
sess-old-host-no-switch = A versão do computador remoto não permite alternar entre visualização e controle
sess-resume-tip-account = Assumir novamente o controle deste dispositivo
sess-resume-tip = Pedir ao outro lado para deixar você assumir o controle

## Menu Tela

sess-display-n = Monitor { $n }
sess-display-n-primary = Monitor { $n } (principal)
sess-display-all = Todos os monitores
sess-add-virtual = Adicionar tela virtual
sess-virtual-unsupported = O computador remoto não oferece suporte a telas virtuais
sess-add-virtual-tip = Adiciona ao computador remoto uma tela que só você vê
# $count: quantas telas virtuais existem.
sess-remove-virtual =
    { $count ->
        [1] Remover tela virtual
       *[other] Remover todas as telas virtuais
    }
sess-privacy-tip = Escurece a tela remota e bloqueia o teclado e o mouse dela, para que as pessoas ali não possam assistir nem interferir

## Menu Teclas

sess-send-cad = Enviar Ctrl+Alt+Del
sess-ime = Método de entrada
sess-ime-local-tip = Digitar com o método de entrada deste dispositivo
sess-ctrl-as-cmd = Ctrl como ⌘ Command
sess-ctrl-as-cmd-tip = O Ctrl deste teclado funciona como ⌘ Command no Mac remoto
sess-ime-remote = Método de entrada remoto
sess-ime-remote-tip = Digitar com o método de entrada do computador remoto
sess-view-only-tip-account = Você está apenas visualizando. Pode assumir o controle a qualquer momento.
sess-view-only-tip = Você está apenas visualizando. Peça ao outro lado para deixar você assumir o controle.
sess-allow-shortcuts = Enviar atalhos do sistema
sess-allow-shortcuts-tip = Atalhos como Alt+Tab vão para o computador remoto em vez deste

## Menu Arquivos e lista de transferências

sess-send-files = Enviar arquivos…
sess-send-files-tip = Copiar arquivos para o computador remoto
sess-send-folder = Enviar pasta…
sess-file-window = Janela de transferência de arquivos
sess-file-window-tip = Navegar pelos arquivos dos dois computadores e copiar entre eles
# $count: transferências em andamento.
sess-running-count =
    { $count ->
        [one] { $count } transferência em andamento
       *[other] { $count } transferências em andamento
    }
# $count: transferências que falharam.
sess-failed-count =
    { $count ->
        [one] { $count } transferência falhou
       *[other] { $count } transferências falharam
    }
sess-transfers = Transferências
sess-open-folder = Abrir pasta
sess-clear-finished = Limpar concluídas

## Menu Qualidade

sess-health-good = Conexão boa
sess-health-fair = Conexão razoável
sess-health-poor = Conexão ruim
sess-preset-recommended = Recomendado
# $res: uma resolução como 1080p; $fps: quadros por segundo.
sess-res-fps = { $res } · { $fps } fps
sess-original-res = Resolução original
sess-quality-game = Modo jogo
sess-steady-wifi = Wi-Fi mais estável
sess-boost-check = Verificando se é possível ativar…
# $height: altura da imagem em pixels, por exemplo, 1080.
sess-res-max = Até { $height }p
sess-resolution = Resolução
sess-frame-rate = Taxa de quadros
sess-bitrate-cap = Limite de taxa de bits
sess-fps-value = { $fps } fps

## Entradas de transferência

sess-paused-network = Pausado, aguardando a rede
sess-preparing = Preparando…
# $time: por exemplo, “2 min 5 s”.
sess-time-left = Faltam { $time }
# $size: por exemplo, “12 MB”; $folder: para onde foi.
sess-sent-to = { $size } enviados para { $folder }
sess-downloaded = { $size } baixados
sess-failed = Falhou
# Durações: $h horas, $m minutos, $s segundos.
sess-dur-hm = { $h } h { $m } min
sess-dur-ms = { $m } min { $s } s
sess-dur-s = { $s } s

## Painel de conexão

sess-path-proxy = Por um proxy local
sess-path-lan = Direto na rede local
sess-path-ipv6 = Direto por IPv6
sess-path-punched = Direto através dos roteadores
sess-path-relay = Por um servidor de retransmissão
sess-link-tip = Como este dispositivo alcança o computador remoto
# $path: um dos textos sess-path-; $note: mais detalhes.
sess-path-tip = { $path } · { $note }
sess-auto-res-lowered = A resolução foi reduzida automaticamente para manter a imagem fluida
sess-auto-720 = Automática (até 720p)
sess-row-latency = Latência
sess-row-bitrate = Taxa de bits
sess-row-addr = Endereço
sess-row-connected = Conectado há
sess-row-latency-p95 = Latência (p95)
sess-row-decode = Decodificação
sess-row-remote-screen = Tela remota
sess-row-capture-encode = Captura / codificação
sess-row-send-fps = Quadros enviados
sess-row-qp = Quantizador (QP)
sess-row-loss = Perda de pacotes
sess-row-audio-buffer = Buffer de áudio
sess-row-audio-fix = Áudio reparado
sess-less = Menos
sess-more = Mais
sess-show-stats = Mostrar estatísticas
sess-show-stats-tip = Mostrar na tela os detalhes técnicos da conexão
