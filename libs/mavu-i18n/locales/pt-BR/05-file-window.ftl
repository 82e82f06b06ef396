# Aplicativo principal: janela de transferência de arquivos e console.

## Janela de transferência de arquivos: navegação

fw-open-folder-first = Abra uma pasta primeiro
# $count: itens na pasta ou na seleção.
fw-items =
    { $count ->
        [one] { $count } item
       *[other] { $count } itens
    }
# $what: um nome de arquivo ou fw-items.
fw-upload-what = Enviar { $what }
fw-download-what = Baixar { $what }
# $count: transferências ainda em andamento.
fw-unfinished-title =
    { $count ->
        [one] { $count } transferência não terminou
       *[other] { $count } transferências não terminaram
    }
fw-unfinished-close-body = Fechar a janela cancela as transferências não concluídas.
fw-unfinished-back-body = Voltar cancela as transferências não concluídas.
fw-cancel-and-close = Cancelar e fechar
fw-cancel-and-back = Cancelar e voltar
fw-keep-transferring = Continuar transferindo
fw-control-tip = Arraste arquivos entre os dois lados para copiá-los
fw-waiting-approval = Aguardando o outro lado aceitar…
fw-reconnecting = Reconectando…
# Botão que abre a pasta superior.
fw-up = Subir
# $folder: a pasta de destino.
fw-download-to = Baixar para { $folder }
fw-upload-to = Enviar para { $folder }
fw-places = Locais
fw-new-folder = Nova pasta
fw-loading = Carregando…
fw-refresh = Atualizar
fw-col-size = Tamanho
fw-col-modified = Modificado
# $count: quantas entradas são mostradas.
fw-truncated = Mostrando os primeiros { $count } itens
fw-cannot-open = Não é possível abrir “{ $name }”
fw-empty-folder = Esta pasta está vazia
# Nome padrão de uma pasta recém-criada.
fw-new-folder-name = Nova pasta
fw-upload-to-remote = Enviar para o computador remoto
fw-download-to-local = Baixar para este computador
fw-cannot-make-folder = Não foi possível criar a pasta: { $error }

## Janela de transferência de arquivos: a lista de transferências

fw-transfers = Transferências
# $count: transferências em andamento.
fw-running = { $count } em andamento
fw-clear-finished = Limpar concluídas
fw-no-transfers = Nenhuma transferência ainda
fw-folder-name = Pasta “{ $name }”
fw-show-in-folder = Mostrar na pasta
fw-job-paused = Pausado
fw-job-preparing = Preparando…
# $speed: por exemplo, “4,2 MB/s”; $left: tempo restante, por exemplo, “2 min 5 s”.
fw-job-rate-left = { $speed } · faltam { $left }
fw-job-done = Concluído
fw-job-average = Média de { $speed }
fw-job-failed = Falhou
# Durações: $h horas, $m minutos, $s segundos.
fw-dur-hm = { $h } h { $m } min
fw-dur-ms = { $m } min { $s } s
fw-dur-s = { $s } s
fw-cannot-open-error = Não é possível abrir { $path }: { $error }

## Janela de transferência de arquivos: entradas de exemplo para capturas de tela

fw-demo-report = Relatório trimestral.pdf
fw-demo-notes = Anotações da reunião.txt
fw-demo-long-name = Um arquivo com um nome longo demais para caber na lista.docx
fw-demo-photos = Fotos das férias
fw-demo-project = Projeto

## Console

# $lines: linhas entre a visualização e a saída mais recente.
term-scrolled-up =
    { $lines ->
        [one] { $lines } linha mais recente abaixo
       *[other] { $lines } linhas mais recentes abaixo
    }
term-closed = O console foi fechado
term-starting = Iniciando o console…
term-exited = O console foi encerrado
# $code: o código de saída do shell.
term-exited-code = O console foi encerrado com o código de saída { $code }
