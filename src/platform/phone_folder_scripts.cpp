#include "platform/phone_folder_scripts.h"

namespace tellwise::platform::phone_folder_scripts {
namespace {

// Every script starts here. Output goes out as UTF-8 without a byte-order
// mark, so phone and folder names in any script survive the pipe. Names are
// printed without line breaks: one status line stays one line.
constexpr const char* PRELUDE = R"PS(
try { [Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false } catch { }
$shell = New-Object -ComObject Shell.Application
function Find-Child($folder, $name) {
    foreach ($entry in $folder.Items()) {
        if ($entry.Name -ieq $name) { return $entry }
    }
    return $null
}
function Open-Folder($item) {
    if ($null -eq $item) { return $null }
    try { return $item.GetFolder } catch { return $null }
}
function Clean-Name($text) { return ([string]$text) -replace '[\r\n]', ' ' }
)PS";

// Item 17 of the shell namespace is the computer: drives and devices. Every
// item counts towards the position, drives included; a shell object ("::")
// or an item whose type names a portable device is looked into.
constexpr const char* FIND = R"PS(
$computer = $shell.Namespace(17)
$index = 0
foreach ($item in $computer.Items()) {
    try {
        $portable = ([string]$item.Path).StartsWith('::') -or ([string]$item.Type -match 'Portable|Phone|Android|Mobile|MTP')
        if ($portable) {
            $device = Open-Folder $item
            if ($null -ne $device) {
                foreach ($storage in $device.Items()) {
                    $volume = Open-Folder $storage
                    if ($null -ne $volume -and $null -ne (Find-Child $volume 'Download')) {
                        Write-Output ('FOUND:' + (Clean-Name $item.Name) + '|INDEX:' + $index + '|STORAGE:' + (Clean-Name $storage.Name))
                        exit 0
                    }
                }
            }
        }
    } catch { }
    $index++
}
Write-Output 'NOTFOUND'
)PS";

// The common beginning of every step after find: from the phone's position
// to its download folder.
constexpr const char* NAVIGATE = R"PS(
$position = 0
if (-not [int]::TryParse([string]$env:TELLWISE_PHONE_INDEX, [ref]$position) -or $position -lt 0) {
    Write-Output 'ERROR:Device not found at index'
    exit 1
}
$computer = $shell.Namespace(17)
$item = $computer.Items().Item($position)
if ($null -eq $item) {
    Write-Output 'ERROR:Device not found at index'
    exit 1
}
$device = Open-Folder $item
if ($null -eq $device) {
    Write-Output 'ERROR:Cannot access device'
    exit 1
}
$storageFolder = $null
$storageName = ''
foreach ($storage in $device.Items()) {
    $volume = Open-Folder $storage
    if ($null -ne $volume -and $null -ne (Find-Child $volume 'Download')) {
        $storageFolder = $volume
        $storageName = Clean-Name $storage.Name
        break
    }
}
if ($null -eq $storageFolder) {
    Write-Output 'ERROR:No storage with Download folder found'
    exit 1
}
$downloadFolder = Open-Folder (Find-Child $storageFolder 'Download')
if ($null -eq $downloadFolder) {
    Write-Output 'ERROR:Download folder not found'
    exit 1
}
)PS";

constexpr const char* PREPARE = R"PS(
if ($null -ne (Find-Child $downloadFolder 'Tellwise')) {
    Write-Output ('OK:Tellwise folder exists (storage: ' + $storageName + ')')
} else {
    $downloadFolder.NewFolder('Tellwise')
    Start-Sleep -Milliseconds 500
    Write-Output ('OK:Tellwise folder created (storage: ' + $storageName + ')')
}
)PS";

// Option 16 answers "yes to all", so a file already there is replaced. The
// shell copies in the background; the wait gives it time to finish.
constexpr const char* COPY_TO_PHONE = R"PS(
$tellwiseFolder = Open-Folder (Find-Child $downloadFolder 'Tellwise')
if ($null -eq $tellwiseFolder) {
    Write-Output 'ERROR:Tellwise folder not found'
    exit 1
}
$tellwiseFolder.CopyHere([string]$env:TELLWISE_PHONE_LOCAL_FILE, 16)
Start-Sleep -Milliseconds 500
Write-Output 'OK:File copied'
)PS";

// The phone may list its export without the extension, hence the pattern.
constexpr const char* COPY_FROM_PHONE = R"PS(
$tellwiseFolder = Open-Folder (Find-Child $downloadFolder 'Tellwise')
if ($null -eq $tellwiseFolder) {
    Write-Output 'NOTFOUND:Tellwise folder'
    exit 0
}
$items = @($tellwiseFolder.Items())
$names = @($items | ForEach-Object { Clean-Name $_.Name })
Write-Output ('DEBUG:Found ' + $items.Count + ' files in Tellwise folder: ' + ($names -join ', '))
$staging = [string]$env:TELLWISE_PHONE_STAGING_DIR
$destination = $shell.Namespace($staging)
if ($null -eq $destination) {
    Write-Output ('ERROR:Cannot access destination folder ' + $staging)
    exit 1
}
$export = $null
foreach ($entry in $items) {
    if ([string]$entry.Name -like 'mobile_export*') {
        $export = $entry
        break
    }
}
if ($null -eq $export) {
    Write-Output 'NOTFOUND:mobile_export.json'
    exit 0
}
Write-Output ('DEBUG:Found ' + (Clean-Name $export.Name) + ', copying to ' + $staging)
$destination.CopyHere($export, 16)
Start-Sleep -Milliseconds 500
Write-Output 'OK:Copied'
)PS";

PowerShellCommand command(std::string script, std::vector<std::pair<std::string, std::string>> environment) {
    return {{"-NoProfile", "-Command", std::move(script)}, std::move(environment)};
}

std::string utf8(const std::filesystem::path& p) {
    const auto text = p.u8string();
    return {text.begin(), text.end()};
}

}  // namespace

PowerShellCommand find_phone() { return command(std::string(PRELUDE) + FIND, {}); }

PowerShellCommand prepare_folder(std::string_view device_path) {
    return command(std::string(PRELUDE) + NAVIGATE + PREPARE, {{DEVICE_INDEX_VARIABLE, std::string(device_path)}});
}

PowerShellCommand copy_to_phone(std::string_view device_path, const std::filesystem::path& local_file) {
    return command(std::string(PRELUDE) + NAVIGATE + COPY_TO_PHONE,
                   {{DEVICE_INDEX_VARIABLE, std::string(device_path)}, {LOCAL_FILE_VARIABLE, utf8(local_file)}});
}

PowerShellCommand copy_from_phone(std::string_view device_path, const std::filesystem::path& staging_dir) {
    return command(std::string(PRELUDE) + NAVIGATE + COPY_FROM_PHONE,
                   {{DEVICE_INDEX_VARIABLE, std::string(device_path)}, {STAGING_DIR_VARIABLE, utf8(staging_dir)}});
}

}  // namespace tellwise::platform::phone_folder_scripts
