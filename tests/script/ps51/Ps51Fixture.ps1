# Fixture for scripts/check-ps51.ps1 -Expect. Each line marked "expect: RULE"
# holds something Windows PowerShell 5.1 cannot run; every other line must
# pass. Parsed only, never run.

# The JSON below is written without 5.1's {"value":...,"Count":...} arrays.
Remove-TypeData -TypeName System.Array

# ---- syntax of PowerShell 7
$a = $x ? 1 : 2  # expect: ternary
$b = $x ?? 'fallback'  # expect: null-coalescing
$c ??= 'first'  # expect: null-coalescing
$d = ${x}?.Length  # expect: null-conditional
$e = ${list}?[0]  # expect: null-conditional
Get-Item . && Write-Output 'ok'  # expect: pipeline-chain
Get-Item . || Write-Output 'failed'  # expect: pipeline-chain
Get-Item . &  # expect: background
function Test-Clean { process { $_ } clean { 'done' } }  # expect: clean-block

# ---- cmdlets and parameters
1..3 | ForEach-Object -Parallel { $_ }  # expect: parameter
1..3 | % -ThrottleLimit 2 -Process { $_ }  # expect: parameter
$h = '{}' | ConvertFrom-Json -AsHashtable  # expect: parameter
$h = ConvertFrom-Json -InputObject '{}' -Depth 3  # expect: parameter
$j = ConvertTo-Json -InputObject @(1) -AsArray  # expect: parameter
Invoke-RestMethod -Uri 'https://example.invalid' -SkipCertificateCheck  # expect: parameter
irm 'https://example.invalid' -StatusCodeVariable code  # expect: parameter
Get-Content -Path 'x' -AsByteStream  # expect: parameter
Join-Path 'a' 'b' 'c'  # expect: parameter
Split-Path 'a/b.txt' -LeafBase  # expect: parameter
Out-File -FilePath 'x' -Encoding utf8NoBOM  # expect: encoding
Set-Content -Path 'x' -Value 'y' -Encoding:utf8BOM  # expect: encoding
Get-Error  # expect: cmdlet
'a', 'b' | Join-String -Separator ','  # expect: cmdlet
Write-Output 'x' -ProgressAction SilentlyContinue  # expect: parameter
1..9 | Sort-Object -Top 3  # expect: parameter

# ---- .NET that .NET Framework lacks
$l = [System.Text.Encoding]::Latin1  # expect: net-member
$r = [IO.Path]::GetRelativePath('a', 'b')  # expect: net-member
$m = [Math]::Clamp(5, 1, 3)  # expect: net-member
$p = [Environment]::ProcessId  # expect: net-member
$w = [OperatingSystem]::IsWindows()  # expect: net-member
$n = [System.Security.Cryptography.RandomNumberGenerator]::GetInt32(10)  # expect: net-member
$hx = [Convert]::ToHexString([byte[]](1, 2))  # expect: net-member
$s = 'abc'.Contains('B', [StringComparison]::OrdinalIgnoreCase)  # expect: net-member
$s = 'abc'.Replace('b', 'x', [System.StringComparison]::Ordinal)  # expect: net-member
$dict.TryAdd('k', 'v')  # expect: net-member
$doc = [System.Text.Json.JsonDocument]::Parse('{}')  # expect: net-type
$o = New-Object System.Text.Json.JsonSerializerOptions  # expect: net-type
$q = New-Object -TypeName 'System.Collections.Generic.PriorityQueue[string,int]'  # expect: net-type
function Get-Rune([System.Text.Rune]$Rune) { $Rune }  # expect: net-type

# ---- what 5.1 runs: none of this may be reported
$ok = if ($x) { 1 } else { 2 }
$ok = $x -and $y -or -not $z
$ok = "a ? b : c ?? d && e || f"
$ok = 'Get-Item . && Write-Output ok'
# 1..3 | ForEach-Object -Parallel { $_ }  and  $x ?? $y  in a comment
$ok = [string]::Join(',', @('a', 'b'))
$ok = [string]::Equals('a', 'A', [StringComparison]::OrdinalIgnoreCase)
$ok = 'abc'.Contains('b')
$ok = 'abc'.Replace('b', 'x')
$ok = 'abc'.IndexOf('b', [StringComparison]::Ordinal)
$ok = 'abc'.StartsWith('a', [StringComparison]::OrdinalIgnoreCase)
$ok = [System.Text.Encoding]::UTF8.GetBytes('x')
$ok = [System.Text.Encoding]::GetEncoding(28591)
$ok = [IO.Path]::Combine('a', 'b')
$ok = [Math]::Max(1, 2)
$ok = [Environment]::NewLine
$ok = [System.Net.IPAddress]::TryParse('1.2.3.4', [ref]$null)
$ok = Join-Path 'a' 'b'
$ok = Join-Path -Path 'a' -ChildPath 'b'
$ok = ConvertTo-Json -InputObject @{ a = 1 } -Compress -Depth 8
$ok = '{}' | ConvertFrom-Json
$ok = Invoke-RestMethod -Uri 'https://example.invalid' -TimeoutSec 5 -Method Get
$ok = Get-Content -Path 'x' -Raw -Encoding UTF8
Out-File -FilePath 'x' -Encoding utf8
$ok = 1..3 | ForEach-Object -Process { $_ }
$ok = 1..3 | ForEach-Object { $_ } | Sort-Object -Descending
$ok = New-Object System.Collections.Generic.List[string]
$ok = New-Object -TypeName System.Text.UTF8Encoding -ArgumentList $false
$ok = [System.Collections.Generic.Dictionary[string, int]]::new()
$ok = $dict.ContainsKey('k')
$ok = $h['x']
$ok = $list[0]
$ok = $x.Length
& { 'script block' }
Start-Process -FilePath 'x' -ArgumentList 'y' -NoNewWindow
