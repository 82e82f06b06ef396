# Transferência de arquivos no host, transferências no controlador.

## Transferência de arquivos no host
## Enviados pelo host ao controlador quando uma operação com arquivos falha.

files-not-connected = Não conectado ao computador remoto
files-old-host = O computador remoto precisa de uma versão mais recente do { brand } para isso
files-old-host-mkdir = O computador remoto precisa de uma versão mais recente do { brand } para criar pastas
files-refused-view-only = Não é possível transferir arquivos no modo somente visualização
files-refused-receive = O lado remoto não aceita arquivos
files-refused-browse = O lado remoto não permite navegar nem baixar os arquivos dele
# $path: o caminho no host.
files-bad-path = Caminho não compatível: { $path }
files-cannot-open = Não é possível abrir { $path }
files-not-a-file = Não é um arquivo: { $path }
files-not-a-folder = Não é uma pasta: { $path }
files-resume-beyond-end = A posição de retomada está além do fim do arquivo
files-shrank-while-sending = O arquivo ficou menor enquanto estava sendo enviado
# $name: o nome recusado.
files-bad-name = Nome de arquivo inválido: { $name }
files-bad-folder-name = Nome de pasta inválido
files-name-taken = Já existe um arquivo ou pasta com este nome
files-cannot-make-folder = Não é possível criar a pasta { $path }
files-folder-missing = A pasta não existe: { $path }
files-cannot-create-path = Não é possível criar { $path }
files-cannot-write = Não é possível gravar em { $path }

## Pontos de partida da lista de arquivos do host

files-root-desktop = Mesa
files-root-documents = Documentos
files-root-documents-mac = Documentos
files-root-downloads = Downloads
files-root-home = Pasta pessoal
files-root-disk = Disco (/)
# $drive: uma letra de unidade do Windows, por exemplo, C:
files-root-local-disk = Disco Local ({ $drive })

## Transferências no controlador

transfer-cancelled = Cancelada
transfer-clipboard = Área de transferência
# Marcações após o nome de uma transferência. $name: o arquivo ou a pasta.
transfer-tag-clipboard = { $name } (área de transferência)
transfer-tag-download = { $name } (download)
# $name: a pasta; $count: arquivos nela.
transfer-folder-label =
    { $name } ({ $count ->
        [one] { $count } arquivo
       *[other] { $count } arquivos
    })
transfer-not-resumed = Não foi possível retomar a transferência, por isso ela recomeçou do início
transfer-interrupted = A transferência foi interrompida
# $max: o número máximo de arquivos de uma vez.
transfer-too-many-files = Arquivos demais: no máximo { $max } de cada vez
transfer-empty-folder = A pasta está vazia
transfer-cannot-open-error = Não é possível abrir { $path }: { $error }
transfer-old-host-into = A versão do computador remoto não consegue receber arquivos em uma pasta escolhida
transfer-old-host-folders = A versão do computador remoto não consegue transferir pastas
transfer-old-host-download-folder = A versão do computador remoto não permite baixar pastas
transfer-old-host-resume = A versão do computador remoto não consegue retomar transferências
transfer-changed-while-sending = O arquivo mudou enquanto estava sendo enviado
transfer-not-confirmed = O computador remoto não confirmou que o arquivo chegou
# $size: o limite, por exemplo, “4 GB”.
transfer-folder-too-big = A pasta é grande demais (mais de { $size })
transfer-clipboard-too-big = Os arquivos copiados são grandes demais (mais de { $size })
transfer-remote-clipboard-too-big = Os arquivos copiados no computador remoto são grandes demais (mais de { $size })
transfer-cannot-stage = Não foi possível preparar os arquivos para colar: { $error }
transfer-shrank-on-host = O arquivo ficou menor no computador remoto enquanto estava sendo enviado
transfer-cannot-create-file = Não foi possível criar o arquivo
transfer-too-much-data = Chegaram mais dados do que o arquivo contém
# $got: quanto chegou; $size: o tamanho do arquivo.
transfer-download-interrupted = O download parou após { $got } de { $size }
