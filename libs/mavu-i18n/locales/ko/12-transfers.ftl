# 호스트의 파일 전송, 제어하는 쪽의 전송.

## 호스트의 파일 전송
## 파일 작업에 실패했을 때 호스트가 제어하는 쪽으로 보냅니다.

files-not-connected = 원격 컴퓨터에 연결되어 있지 않습니다
files-old-host = 이 작업을 하려면 원격 컴퓨터에 최신 버전의 { brand }가 필요합니다
files-old-host-mkdir = 폴더를 만들려면 원격 컴퓨터에 최신 버전의 { brand }가 필요합니다
files-refused-view-only = 보기 전용 모드에서는 파일을 전송할 수 없습니다
files-refused-receive = 상대방이 파일을 받지 않습니다
files-refused-browse = 상대방이 파일 탐색 및 다운로드를 허용하지 않습니다
# $path: 호스트의 경로.
files-bad-path = 지원되지 않는 경로입니다: { $path }
files-cannot-open = 열 수 없습니다: { $path }
files-not-a-file = 파일이 아닙니다: { $path }
files-not-a-folder = 폴더가 아닙니다: { $path }
files-resume-beyond-end = 재개 위치가 파일 끝을 넘었습니다
files-shrank-while-sending = 보내는 동안 파일 크기가 줄어들었습니다
# $name: 거부된 이름.
files-bad-name = 잘못된 파일 이름입니다: { $name }
files-bad-folder-name = 잘못된 폴더 이름입니다
files-name-taken = 같은 이름의 파일이나 폴더가 이미 있습니다
files-cannot-make-folder = 폴더를 만들 수 없습니다: { $path }
files-folder-missing = 폴더가 없습니다: { $path }
files-cannot-create-path = 만들 수 없습니다: { $path }
files-cannot-write = 쓸 수 없습니다: { $path }

## 호스트 파일 목록의 시작 위치

files-root-desktop = 바탕화면
files-root-documents = 문서
files-root-documents-mac = 문서
files-root-downloads = 다운로드
files-root-home = 홈
files-root-disk = 디스크(/)
# $drive: Windows 드라이브 문자(예: C:).
files-root-local-disk = 로컬 디스크({ $drive })

## 제어하는 쪽의 전송

transfer-cancelled = 취소됨
transfer-clipboard = 클립보드
# 전송 이름 뒤에 붙는 태그. $name: 파일 또는 폴더.
transfer-tag-clipboard = { $name }(클립보드)
transfer-tag-download = { $name }(다운로드)
# $name: 폴더, $count: 폴더 안의 파일 수.
transfer-folder-label = { $name }(파일 { $count }개)
transfer-not-resumed = 전송을 재개할 수 없어 처음부터 다시 시작했습니다
transfer-interrupted = 전송이 중단되었습니다
# $max: 한 번에 허용되는 최대 파일 수.
transfer-too-many-files = 파일이 너무 많습니다. 한 번에 최대 { $max }개까지 보낼 수 있습니다
transfer-empty-folder = 폴더가 비어 있습니다
transfer-cannot-open-error = { $path } 경로를 열 수 없습니다: { $error }
transfer-old-host-into = 원격 컴퓨터의 버전에서는 선택한 폴더로 파일을 받을 수 없습니다
transfer-old-host-folders = 원격 컴퓨터의 버전에서는 폴더를 전송할 수 없습니다
transfer-old-host-download-folder = 원격 컴퓨터의 버전에서는 폴더를 다운로드할 수 없습니다
transfer-old-host-resume = 원격 컴퓨터의 버전에서는 전송을 재개할 수 없습니다
transfer-changed-while-sending = 보내는 동안 파일이 변경되었습니다
transfer-not-confirmed = 원격 컴퓨터에서 파일 수신을 확인하지 않았습니다
# $size: 한도(예: “4 GB”).
transfer-folder-too-big = 폴더가 너무 큽니다({ $size } 초과)
transfer-clipboard-too-big = 복사한 파일이 너무 큽니다({ $size } 초과)
transfer-remote-clipboard-too-big = 원격 컴퓨터에서 복사한 파일이 너무 큽니다({ $size } 초과)
transfer-cannot-stage = 붙여 넣을 파일을 준비할 수 없습니다: { $error }
transfer-shrank-on-host = 보내는 동안 원격 컴퓨터에서 파일 크기가 줄어들었습니다
transfer-cannot-create-file = 파일을 만들 수 없습니다
transfer-too-much-data = 파일 크기보다 많은 데이터가 도착했습니다
# $got: 도착한 양, $size: 파일 크기.
transfer-download-interrupted = { $size } 중 { $got }만 받은 상태에서 다운로드가 중단되었습니다
