# Shared plumbing of the simulated tenant. Everything lives in one JSON file named by
# $env:TAVOLEN_SIM_TENANT; each call reads it, changes it and writes it back at once, so a
# test can look at the tenant (and the call log) while or after the program runs.
# Written for Windows PowerShell 5.1 as well as PowerShell 7.

Set-StrictMode -Version 2.0

# ---------------------------------------------------------------- JSON
# Our own reader and writer: ConvertFrom-Json turns date-like texts into DateTime on
# PowerShell 7 and has no -AsHashtable on 5.1, and ConvertTo-Json differs between editions.

# Texts from this length on go to the compiled reader (TavolenSimJson.cs), which gives the
# same values: a tenant with thousands of mailboxes takes the PowerShell loop tens of
# seconds. It is compiled on first use only, so small tenants never pay for compiling.
$script:CompiledJsonMinLength = 262144

function Initialize-SimCompiledJson {
    if ($null -eq ('TavolenSim.SimJson' -as [type])) {
        Add-Type -Path (Join-Path $PSScriptRoot 'TavolenSimJson.cs')
    }
}

$script:JsonTokenPattern = [regex]'"(?:[^"\\]|\\.)*"|-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?|true|false|null|[{}\[\]:,]|[^\s{}\[\]:,"]+|"'
$script:JsonEscapeNeeded = [regex]'[\\"\x00-\x1f]'

function ConvertFrom-SimJson {
    # Parses JSON into ordered dictionaries and ArrayLists (case-insensitive keys). One loop
    # over the tokens with an explicit stack: function calls are what is slow in PowerShell.
    param([Parameter(Mandatory = $true)][AllowEmptyString()][string] $Text)
    if ($Text.Length -ge $script:CompiledJsonMinLength) {
        Initialize-SimCompiledJson
        try { $parsed = [TavolenSim.SimJson]::Parse($Text) }
        catch { throw $_.Exception.GetBaseException().Message }
        return , $parsed
    }
    $containers = [System.Collections.Stack]::new()
    $keys = [System.Collections.Stack]::new()
    $state = 'value'      # value, valueOrEnd, keyOrEnd, key, colon, commaOrEnd, done
    $root = $null
    foreach ($m in $script:JsonTokenPattern.Matches($Text)) {
        $tok = $m.Value
        $c = $tok[0]
        if ($state -eq 'done') { throw "Invalid JSON: unexpected '$tok' after the end of the value." }
        if ($state -eq 'colon') {
            if ($tok -ne ':') { throw "Invalid JSON: expected ':', found '$tok'." }
            $state = 'value'; continue
        }
        if ($state -eq 'keyOrEnd' -or $state -eq 'key') {
            if ($state -eq 'keyOrEnd' -and $tok -eq '}') {
                $v = $containers.Pop()
            }
            elseif ($c -eq '"') {
                if ($tok.IndexOf('\') -ge 0) { $keys.Push((ConvertFrom-JsonString $tok)) } else { $keys.Push($tok.Substring(1, $tok.Length - 2)) }
                $state = 'colon'; continue
            }
            else { throw "Invalid JSON: expected a member name, found '$tok'." }
        }
        elseif ($state -eq 'commaOrEnd') {
            $top = $containers.Peek()
            $isList = $top -is [System.Collections.ArrayList]
            if ($tok -eq ',') { if ($isList) { $state = 'value' } else { $state = 'key' }; continue }
            if (($isList -and $tok -ne ']') -or (-not $isList -and $tok -ne '}')) {
                throw "Invalid JSON: expected ',' or '$(if ($isList) { ']' } else { '}' })', found '$tok'."
            }
            $v = $containers.Pop()
        }
        else {
            # value or valueOrEnd
            if ($state -eq 'valueOrEnd' -and $tok -eq ']') { $v = $containers.Pop() }
            elseif ($tok -eq '{') { $containers.Push([ordered]@{}); $state = 'keyOrEnd'; continue }
            elseif ($tok -eq '[') { $containers.Push(([System.Collections.ArrayList]::new())); $state = 'valueOrEnd'; continue }
            elseif ($c -eq '"') {
                if ($tok.Length -lt 2 -or $tok[$tok.Length - 1] -ne '"') { throw "Invalid JSON: unterminated text $tok." }
                if ($tok.IndexOf('\') -ge 0) { $v = ConvertFrom-JsonString $tok } else { $v = $tok.Substring(1, $tok.Length - 2) }
            }
            elseif ($tok -ceq 'true') { $v = $true }
            elseif ($tok -ceq 'false') { $v = $false }
            elseif ($tok -ceq 'null') { $v = $null }
            elseif ($tok -match '^-?\d+$') {
                $long = 0L
                if ([long]::TryParse($tok, [ref]$long)) {
                    if ($long -ge [int]::MinValue -and $long -le [int]::MaxValue) { $v = [int]$long } else { $v = $long }
                }
                else { $v = [double]::Parse($tok, [System.Globalization.CultureInfo]::InvariantCulture) }
            }
            elseif ($tok -match '^-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?$') {
                $v = [double]::Parse($tok, [System.Globalization.CultureInfo]::InvariantCulture)
            }
            else { throw "Invalid JSON: unexpected '$tok'." }
        }
        # A complete value: it becomes the root or goes into the open container.
        if ($containers.Count -eq 0) { $root = $v; $state = 'done'; continue }
        $parent = $containers.Peek()
        if ($parent -is [System.Collections.ArrayList]) { [void]$parent.Add($v) } else { $parent[$keys.Pop()] = $v }
        $state = 'commaOrEnd'
    }
    if ($state -ne 'done') { throw 'Invalid JSON: the text ends too early.' }
    , $root
}

function ConvertFrom-JsonString([string] $Raw) {
    $s = $Raw.Substring(1, $Raw.Length - 2)
    if ($s.IndexOf('\') -lt 0) { return $s }
    [regex]::Replace($s, '\\(?:u([0-9a-fA-F]{4})|(.))', {
            param($m)
            if ($m.Groups[1].Success) { return [string][char][Convert]::ToInt32($m.Groups[1].Value, 16) }
            switch -CaseSensitive ($m.Groups[2].Value) {
                'n' { "`n" } 'r' { "`r" } 't' { "`t" } 'b' { [string][char]8 } 'f' { [string][char]12 }
                default { $m.Groups[2].Value }
            }
        })
}

function Get-BaseValue($Value) {
    # Strips the PSObject wrapper that pipeline output carries, but keeps custom objects.
    if ($Value -is [System.Management.Automation.PSObject]) {
        $base = $Value.PSObject.BaseObject
        if ($base -isnot [System.Management.Automation.PSCustomObject]) { return , $base }
    }
    , $Value
}

function ConvertTo-SimJson {
    # Writes indented JSON; dictionaries keep their key order. -Compiled writes the same
    # text with the compiled writer, for large values.
    param([AllowNull()] $Value, [switch] $Compress, [switch] $Compiled)
    if ($Compiled) {
        Initialize-SimCompiledJson
        return [TavolenSim.SimJson]::Write($Value, $Compress.IsPresent)
    }
    $sb = [System.Text.StringBuilder]::new()
    Write-JsonValue $Value $sb 0 $Compress.IsPresent
    $sb.ToString()
}

function Write-JsonString([string] $Text, [System.Text.StringBuilder] $Sb) {
    if (-not $script:JsonEscapeNeeded.IsMatch($Text)) { [void]$Sb.Append('"').Append($Text).Append('"'); return }
    $escaped = [regex]::Replace($Text, '[\\"\x00-\x1f]', {
            param($m)
            switch -CaseSensitive ($m.Value) {
                '\' { '\\' } '"' { '\"' } "`n" { '\n' } "`r" { '\r' } "`t" { '\t' }
                default { '\u{0:x4}' -f [int][char]$m.Value }
            }
        })
    [void]$Sb.Append('"').Append($escaped).Append('"')
}

function Write-JsonValue($Value, [System.Text.StringBuilder] $Sb, [int] $Level, [bool] $Compress) {
    # Ordered by how often each kind occurs; this runs for every value of the tenant file.
    if ($null -eq $Value) { [void]$Sb.Append('null'); return }
    if ($Value -is [string]) {
        if ($script:JsonEscapeNeeded.IsMatch($Value)) { Write-JsonString $Value $Sb }
        else { [void]$Sb.Append('"').Append($Value).Append('"') }
        return
    }
    if ($Value -is [System.Management.Automation.PSObject]) { $Value = Get-BaseValue $Value }
    $inv = [System.Globalization.CultureInfo]::InvariantCulture
    if ($Value -is [bool]) { [void]$Sb.Append($(if ($Value) { 'true' } else { 'false' })); return }
    if ($Value -is [System.Management.Automation.SwitchParameter]) { [void]$Sb.Append($(if ($Value.IsPresent) { 'true' } else { 'false' })); return }
    if ($Value -is [string] -or $Value -is [char] -or $Value -is [guid] -or $Value -is [enum] -or $Value -is [uri]) {
        Write-JsonString ([string]$Value) $Sb; return
    }
    if ($Value -is [datetime]) { Write-JsonString ($Value.ToUniversalTime().ToString('o', $inv)) $Sb; return }
    if ($Value -is [double] -or $Value -is [single]) { [void]$Sb.Append($Value.ToString('R', $inv)); return }
    if ($Value -is [int] -or $Value -is [long] -or $Value -is [decimal] -or $Value -is [byte] -or
        $Value -is [int16] -or $Value -is [uint16] -or $Value -is [uint32] -or $Value -is [uint64] -or $Value -is [sbyte]) {
        [void]$Sb.Append($Value.ToString($null, $inv)); return
    }
    if ($Value -is [securestring]) { Write-JsonString '<SecureString>' $Sb; return }

    $nl = "`n" + ('  ' * ($Level + 1))
    $end = "`n" + ('  ' * $Level)
    if ($Compress) { $nl = ''; $end = '' }
    $colon = if ($Compress) { ':' } else { ': ' }
    $keys = $null
    $vals = [System.Collections.ArrayList]::new()
    if ($Value -is [System.Collections.IDictionary]) {
        $keys = [System.Collections.Generic.List[string]]::new()
        foreach ($k in $Value.Keys) { $keys.Add([string]$k); [void]$vals.Add($Value[$k]) }
    }
    elseif ($Value -is [System.Management.Automation.PSCustomObject]) {
        $keys = [System.Collections.Generic.List[string]]::new()
        foreach ($p in $Value.PSObject.Properties) { $keys.Add($p.Name); [void]$vals.Add($p.Value) }
    }
    elseif ($Value -is [System.Collections.IEnumerable]) {
        foreach ($x in $Value) { [void]$vals.Add($x) }
    }
    else {
        Write-JsonString ([string]$Value) $Sb; return
    }
    $open = '['; $close = ']'
    if ($null -ne $keys) { $open = '{'; $close = '}' }
    if ($vals.Count -eq 0) { [void]$Sb.Append($open).Append($close); return }
    [void]$Sb.Append($open)
    for ($i = 0; $i -lt $vals.Count; $i++) {
        if ($i -gt 0) { [void]$Sb.Append(',') }
        [void]$Sb.Append($nl)
        if ($null -ne $keys) {
            Write-JsonString $keys[$i] $Sb
            [void]$Sb.Append($colon)
        }
        Write-JsonValue $vals[$i] $Sb ($Level + 1) $Compress
    }
    [void]$Sb.Append($end).Append($close)
}


function Copy-SimValue {
    # Deep copy. -ForGraph gives what Invoke-MgGraphRequest -OutputType HashTable gives:
    # case-sensitive Hashtables and object arrays.
    param([AllowNull()] $Value, [switch] $ForGraph)
    if ($null -eq $Value) { return $null }
    $Value = Get-BaseValue $Value
    if ($Value -is [System.Collections.IDictionary]) {
        if ($ForGraph) { $copy = [System.Collections.Hashtable]::new([StringComparer]::Ordinal) }
        else { $copy = [ordered]@{} }
        foreach ($k in $Value.Keys) { $copy[$k] = Copy-SimValue $Value[$k] -ForGraph:$ForGraph }
        return , $copy
    }
    if ($Value -is [System.Management.Automation.PSCustomObject]) {
        $copy = [ordered]@{}
        foreach ($p in $Value.PSObject.Properties) { $copy[$p.Name] = Copy-SimValue $p.Value -ForGraph:$ForGraph }
        if ($ForGraph) { return , (Copy-SimValue $copy -ForGraph) }
        return , $copy
    }
    if ($Value -is [string] -or $Value -isnot [System.Collections.IEnumerable]) { return $Value }
    $items = [System.Collections.ArrayList]::new()
    foreach ($x in $Value) { [void]$items.Add((Copy-SimValue $x -ForGraph:$ForGraph)) }
    if ($ForGraph) { return , $items.ToArray() }
    return , $items
}

# ---------------------------------------------------------------- tenant file

function Get-SimTenantPath {
    $path = $env:TAVOLEN_SIM_TENANT
    if ([string]::IsNullOrWhiteSpace($path)) {
        throw 'The simulated tenant is not set: the environment variable TAVOLEN_SIM_TENANT names no tenant file.'
    }
    if (-not (Test-Path -LiteralPath $path -PathType Leaf)) {
        throw "The simulated tenant file '$path' does not exist."
    }
    (Resolve-Path -LiteralPath $path).ProviderPath
}

# The last large tenant this process read or wrote, with the file's text at that moment.
# Every change goes through Save-SimTenant, so while the file still holds that text the
# parsed tenant is still what the file says, and a call does not parse it again. Anyone
# else who writes the file (a test, another process) changes the text and so the cache.
$script:TenantCache = $null

function Read-SimTenant {
    $path = Get-SimTenantPath
    try {
        $text = [System.IO.File]::ReadAllText($path)
        $cache = $script:TenantCache
        if ($null -ne $cache -and $cache.Path -eq $path -and [string]::Equals($cache.Text, $text, [StringComparison]::Ordinal)) {
            return , $cache.Tenant
        }
        $tenant = ConvertFrom-SimJson $text
    }
    catch { throw "The simulated tenant file '$path' cannot be read: $($_.Exception.Message)" }
    if ($tenant -isnot [System.Collections.IDictionary]) { throw "The simulated tenant file '$path' does not hold a JSON object." }
    Set-SimTenantCache $path $text $tenant
    , $tenant
}

function Set-SimTenantCache([string] $Path, [string] $Text, $Tenant) {
    # Small tenants are parsed anew each time, as they always were.
    if ($Text.Length -ge $script:CompiledJsonMinLength) {
        $script:TenantCache = @{ Path = $Path; Text = $Text; Tenant = $Tenant }
    }
    else { $script:TenantCache = $null }
}

function Save-SimTenant {
    param([Parameter(Mandatory = $true)][System.Collections.IDictionary] $Tenant)
    $path = Get-SimTenantPath
    # The shipped samples stay pristine: runners work on a copy.
    $samples = Join-Path (Split-Path (Split-Path $PSScriptRoot -Parent) -Parent) 'tenants'
    if ((Test-Path -LiteralPath $samples -PathType Container) -and
        [string]::Equals((Split-Path $path -Parent), (Resolve-Path -LiteralPath $samples).ProviderPath, [StringComparison]::OrdinalIgnoreCase)) {
        throw "TAVOLEN_SIM_TENANT points at the shipped sample '$path'. Copy it to a temporary file and point the variable at the copy."
    }
    # A large file was read by the compiled reader: write it with the compiled writer too.
    $large = (New-Object System.IO.FileInfo($path)).Length -ge $script:CompiledJsonMinLength
    $text = (ConvertTo-SimJson $Tenant -Compiled:$large) + "`n"
    # Written beside under a temporary name, then renamed over the file: a
    # reader (a test, the other module's process) sees the old text or the
    # new, never half of it.
    $temp = Join-Path (Split-Path $path -Parent) ('.' + (Split-Path $path -Leaf) + '.' + [guid]::NewGuid().ToString('N') + '.tmp')
    try {
        [System.IO.File]::WriteAllText($temp, $text, (New-Object System.Text.UTF8Encoding($false)))
        Move-SimFileOver $temp $path
    }
    catch {
        $script:TenantCache = $null
        Remove-Item -LiteralPath $temp -Force -ErrorAction SilentlyContinue
        throw
    }
    Set-SimTenantCache $path $text $Tenant
}

function Move-SimFileOver([string] $Source, [string] $Target) {
    # .NET Framework (Windows PowerShell 5.1) has no File.Move that overwrites;
    # File.Replace does, where the target exists. A real null for its backup
    # name: PowerShell would hand a method $null as an empty string. On Windows
    # a reader holding the file without delete sharing makes either fail for a
    # moment, so they are tried a few times.
    for ($try = 1; ; $try++) {
        try {
            if ([System.IO.File]::Exists($Target)) {
                [System.IO.File]::Replace($Source, $Target, [System.Management.Automation.Language.NullString]::Value)
            }
            else { [System.IO.File]::Move($Source, $Target) }
            return
        }
        catch [System.IO.IOException], [System.UnauthorizedAccessException] {
            if ($try -ge 20) { throw }
            Start-Sleep -Milliseconds 50
        }
    }
}

function Get-SimSection {
    # The dictionary under a key, created when absent.
    param([System.Collections.IDictionary] $Parent, [string] $Key)
    if (-not $Parent.Contains($Key) -or $Parent[$Key] -isnot [System.Collections.IDictionary]) { $Parent[$Key] = [ordered]@{} }
    , $Parent[$Key]
}

function Get-SimList {
    # The list under a key, created when absent.
    param([System.Collections.IDictionary] $Parent, [string] $Key)
    $value = $null
    if ($Parent.Contains($Key)) { $value = $Parent[$Key] }
    if ($value -isnot [System.Collections.ArrayList]) {
        $list = [System.Collections.ArrayList]::new()
        if ($null -ne $value) {
            if ($value -is [System.Collections.IEnumerable] -and $value -isnot [string] -and $value -isnot [System.Collections.IDictionary]) {
                foreach ($x in $value) { [void]$list.Add($x) }
            }
            else { [void]$list.Add($value) }
        }
        $Parent[$Key] = $list
    }
    , $Parent[$Key]
}

function Get-SimValue {
    # Follows a dotted path through dictionaries; gives Default when anything is missing.
    param($Root, [string] $Path, $Default = $null)
    $node = $Root
    foreach ($part in $Path.Split('.')) {
        if ($node -isnot [System.Collections.IDictionary] -or -not $node.Contains($part)) { return $Default }
        $node = $node[$part]
    }
    if ($null -eq $node) { return $Default }
    , $node
}

function Get-SimArray {
    # The items at a dotted path as one object array (empty when missing). Use it instead of
    # @(Get-SimValue ...), which would wrap a list as a single item.
    param($Root, [string] $Path)
    $node = Get-SimValue $Root $Path $null
    $items = [System.Collections.ArrayList]::new()
    if ($null -ne $node) {
        if ($node -is [System.Collections.IEnumerable] -and $node -isnot [string] -and $node -isnot [System.Collections.IDictionary]) {
            foreach ($x in $node) { [void]$items.Add($x) }
        }
        else { [void]$items.Add($node) }
    }
    , $items.ToArray()
}

function Test-SimFeature {
    # Features of the simulated modules (which parameters exist). Absent means present, as in
    # the current modules; an unreadable tenant file too, so Get-Command never fails.
    param([string] $Service, [string] $Name)
    try { $tenant = Read-SimTenant } catch { return $true }
    [bool](Get-SimValue $tenant "modules.$Service.$Name" $true)
}

function New-SimSwitchParameters {
    # A dynamic-parameter dictionary of switches, for parameters that only some module versions have.
    param([string[]] $Names)
    $dict = New-Object System.Management.Automation.RuntimeDefinedParameterDictionary
    foreach ($n in $Names) {
        $attrs = New-Object 'System.Collections.ObjectModel.Collection[System.Attribute]'
        $attrs.Add((New-Object System.Management.Automation.ParameterAttribute))
        $dict.Add($n, (New-Object System.Management.Automation.RuntimeDefinedParameter($n, [switch], $attrs)))
    }
    , $dict
}

# ---------------------------------------------------------------- calls, faults, sign-in

function ConvertTo-LoggedParameters([System.Collections.IDictionary] $Parameters, [bool] $RevealSecrets = $false) {
    $logged = [ordered]@{}
    if ($null -eq $Parameters) { return , $logged }
    foreach ($k in $Parameters.Keys) {
        $v = $Parameters[$k]
        if ($v -is [System.Management.Automation.SwitchParameter]) { $v = $v.IsPresent }
        elseif ($v -is [securestring]) {
            # Tests that follow where a secret goes need to know it.
            if ($RevealSecrets) { $v = ConvertFrom-SimSecureString $v } else { $v = '<SecureString>' }
        }
        elseif ($k -eq 'Body' -and $v -is [string]) {
            try { $v = ConvertFrom-SimJson $v } catch { }
        }
        $logged[$k] = $v
    }
    , $logged
}

function Get-SimCallCount {
    param([System.Collections.IDictionary] $Tenant, [string] $Cmdlet)
    @((Get-SimArray $Tenant 'calls') | Where-Object { $_ -is [System.Collections.IDictionary] -and $_['cmdlet'] -eq $Cmdlet }).Count
}

function Find-SimFault {
    param([System.Collections.IDictionary] $Tenant, [string] $Cmdlet, [hashtable] $Match, [System.Collections.IDictionary] $Parameters)
    foreach ($fault in (Get-SimList $Tenant 'faults')) {
        if ($fault -isnot [System.Collections.IDictionary] -or $fault['cmdlet'] -ne $Cmdlet) { continue }
        if ($fault.Contains('parameter') -and $fault['parameter'] -and
            -not ($null -ne $Parameters -and @($Parameters.Keys) -contains [string]$fault['parameter'])) { continue }
        if ($fault.Contains('method') -and $fault['method'] -and $fault['method'] -ne $Match['method']) { continue }
        if ($fault.Contains('path') -and $fault['path'] -and [string]$Match['path'] -notmatch $fault['path']) { continue }
        if ($fault.Contains('name') -and $fault['name'] -and ([string]$Match['name']).TrimEnd('.') -ne ([string]$fault['name']).TrimEnd('.')) { continue }
        if ($fault.Contains('times')) {
            if ([int]$fault['times'] -le 0) { continue }
            $fault['times'] = [int]$fault['times'] - 1
        }
        return , $fault
    }
    $null
}

function Invoke-SimCall {
    # Runs one simulated cmdlet against the tenant: logs the call, applies the preconditions
    # and any injected fault, runs the body and writes the tenant back, even when it fails.
    param(
        [Parameter(Mandatory = $true)][string] $Cmdlet,
        [System.Collections.IDictionary] $Parameters,
        [scriptblock] $Precondition,
        [Parameter(Mandatory = $true)][scriptblock] $Body,
        [hashtable] $FaultMatch = @{},
        [scriptblock] $OnFault
    )
    $tenant = Read-SimTenant
    $reveal = [bool](Get-SimValue $tenant 'logSecrets' $false)
    $entry = [ordered]@{ cmdlet = $Cmdlet; parameters = (ConvertTo-LoggedParameters $Parameters $reveal) }
    [void](Get-SimList $tenant 'calls').Add($entry)
    try {
        if ($Precondition) { & $Precondition $tenant $entry }
        $fault = Find-SimFault $tenant $Cmdlet $FaultMatch $Parameters
        if ($null -ne $fault) {
            if ($OnFault) { & $OnFault $fault $entry }
            $msg = [string](Get-SimValue $fault 'message' "The simulated service failed in $Cmdlet.")
            throw $msg
        }
        & $Body $tenant $entry
    }
    catch {
        $entry['error'] = $_.Exception.Message
        throw
    }
    finally {
        Save-SimTenant $tenant
    }
}

function Get-SimSignInPlan {
    # What the n-th interactive sign-in of a service does: the entries of signIn.<service>.outcomes
    # are used in turn, the last one for every later attempt.
    param([System.Collections.IDictionary] $Tenant, [string] $Service, [string] $Cmdlet, [hashtable] $Defaults)
    $settings = Get-SimValue $Tenant "signIn.$Service" ([ordered]@{})
    $outcomes = Get-SimArray $settings 'outcomes'
    if ($outcomes.Count -eq 0) { $outcomes = @('succeed') }
    $attempt = [Math]::Max(0, (Get-SimCallCount $Tenant $Cmdlet) - 1)
    $outcome = ([string]$outcomes[[Math]::Min($attempt, $outcomes.Count - 1)]).ToLowerInvariant()
    $message = switch ($outcome) {
        'succeed' { '' }
        'fail' { [string](Get-SimValue $settings 'failMessage' $Defaults['fail']) }
        'abandon' { [string](Get-SimValue $settings 'abandonMessage' $Defaults['abandon']) }
        'timeout' { [string](Get-SimValue $settings 'timeoutMessage' 'A task was canceled.') }
        default { throw "The simulated tenant has an unknown sign-in outcome '$outcome' (use succeed, fail, abandon or timeout)." }
    }
    [pscustomobject]@{
        Attempt = $attempt + 1
        Outcome = $outcome
        Account = [string](Get-SimValue $settings 'account' '')
        Message = $message
    }
}

function New-SimSignInError {
    # What a failed interactive sign-in throws. A closed window is MSAL's
    # authentication_canceled, with its error code; a time-out is a plain
    # cancelled task, whose message also speaks of cancelling.
    param($Plan)
    $ex = New-Object System.Exception($Plan.Message)
    if ($Plan.Outcome -eq 'abandon') { $ex | Add-Member -NotePropertyName ErrorCode -NotePropertyValue 'authentication_canceled' }
    $ex
}

function New-SimErrorRecord {
    param([string] $Message, [string] $ErrorId = 'SimError', [System.Management.Automation.ErrorCategory] $Category = 'NotSpecified', $Target = $null)
    New-Object System.Management.Automation.ErrorRecord((New-Object System.Exception($Message)), $ErrorId, $Category, $Target)
}

# ---------------------------------------------------------------- directory objects
# Mailboxes, mail users, plain users and groups are one directory: Exchange cmdlets and
# Graph both see them, so an account created by New-MailUser can be found through Graph.

# These run for every directory object a cmdlet shows (20,000 in a large tenant), so they
# read the entries directly instead of through Get-SimValue: each PowerShell call costs.
$script:StableGuids = New-Object 'System.Collections.Generic.Dictionary[string,string]'

function Get-SimStableGuid {
    # A GUID derived from a text, so objects without an id in the file keep the same id.
    param([string] $Text)
    $key = $Text.ToLowerInvariant()
    $known = $null
    if ($script:StableGuids.TryGetValue($key, [ref]$known)) { return $known }
    # SHA-256 rather than MD5, which FIPS-enforcing Windows machines refuse.
    $sha = [System.Security.Cryptography.SHA256]::Create()
    try { $hash = $sha.ComputeHash([System.Text.Encoding]::UTF8.GetBytes($key)) }
    finally { $sha.Dispose() }
    $bytes = [byte[]]::new(16)
    [Array]::Copy($hash, $bytes, 16)
    $guid = ([System.Guid]::new($bytes)).ToString()
    if ($script:StableGuids.Count -ge 100000) { $script:StableGuids.Clear() }
    $script:StableGuids[$key] = $guid
    $guid
}

function Get-SimLocalPart([string] $Address) {
    $at = $Address.IndexOf('@')
    if ($at -lt 0) { return $Address }
    $Address.Substring(0, $at)
}

function Get-SimObjectId {
    param([System.Collections.IDictionary] $Entry)
    $id = $null
    if ($Entry.Contains('ExternalDirectoryObjectId')) { $id = [string]$Entry['ExternalDirectoryObjectId'] }
    if ($id) { return $id }
    # The first of these that is there and not null, as Get-SimValue would give it.
    $key = ''
    foreach ($name in 'UserPrincipalName', 'PrimarySmtpAddress', 'DisplayName') {
        if ($Entry.Contains($name) -and $null -ne $Entry[$name]) { $key = [string]$Entry[$name]; break }
    }
    Get-SimStableGuid $key
}

function Get-SimSmtpAddresses {
    # The entry's e-mail addresses with their type prefixes; the primary one is always there.
    param([System.Collections.IDictionary] $Entry)
    $primary = ''
    if ($Entry.Contains('PrimarySmtpAddress')) { $primary = [string]$Entry['PrimarySmtpAddress'] }
    $list = [System.Collections.Generic.List[string]]::new()
    $stored = $null
    if ($Entry.Contains('EmailAddresses')) { $stored = $Entry['EmailAddresses'] }
    if ($null -ne $stored) {
        if ($stored -is [System.Collections.IEnumerable] -and $stored -isnot [string] -and $stored -isnot [System.Collections.IDictionary]) {
            foreach ($a in $stored) { $list.Add([string]$a) }
        }
        else { $list.Add([string]$stored) }
    }
    if ($primary) {
        $has = $false
        foreach ($a in $list) { if ($a -match '^smtp:(.*)$' -and $Matches[1] -eq $primary) { $has = $true; break } }
        if (-not $has) { $list.Insert(0, "SMTP:$primary") }
    }
    , $list.ToArray()
}

# Mailbox lists from this length on get their recipient view from the compiled
# TavolenSimDirectory.cs, which gives the same objects as the PowerShell functions; it is
# compiled on first use only, so small tenants never pay for compiling.
$script:CompiledDirectoryMinCount = 4000

function Use-SimCompiledDirectory {
    # Whether the list under Key is long enough for the compiled recipient view; compiles it then.
    param([System.Collections.IDictionary] $Tenant, [string] $Key)
    if (-not $Tenant.Contains($Key)) { return $false }
    $list = $Tenant[$Key]
    if ($list -isnot [System.Collections.ICollection] -or $list.Count -lt $script:CompiledDirectoryMinCount) { return $false }
    if ($null -eq ('TavolenSim.SimDirectory' -as [type])) {
        Add-Type -Path (Join-Path $PSScriptRoot 'TavolenSimDirectory.cs')
    }
    $true
}

function Get-SimDirectoryEntries {
    # Every directory object as (Kind, Entry): mailbox, mailUser, user or group. With
    # -Identity on a large directory, only the entries the compiled identity test names;
    # callers still test each entry they get, so the answer is the same either way.
    param([System.Collections.IDictionary] $Tenant, [string[]] $Kinds = @('mailbox', 'mailUser', 'user', 'group'), [string] $Identity)
    $lists = [ordered]@{ mailbox = 'mailboxes'; mailUser = 'mailUsers'; user = 'users'; group = 'groups' }
    $named = $Identity -and (Use-SimCompiledDirectory $Tenant 'mailboxes')
    foreach ($kind in $Kinds) {
        $entries = Get-SimList $Tenant $lists[$kind]
        if ($named) { $entries = [TavolenSim.SimDirectory]::NamedBy($entries, $Identity) }
        foreach ($e in $entries) {
            if ($e -is [System.Collections.IDictionary]) { [pscustomobject]@{ Kind = $kind; Entry = $e } }
        }
    }
}

function Test-SimEntryIdentity {
    # Whether an identity text names the entry, the ways Exchange resolves -Identity.
    param([System.Collections.IDictionary] $Entry, [string] $Identity)
    $id = $Identity.Trim()
    if (-not $id) { return $false }
    $names = @('Identity', 'Name', 'Alias', 'UserPrincipalName', 'PrimarySmtpAddress', 'Guid', 'ExternalDirectoryObjectId')
    foreach ($n in $names) {
        $v = [string](Get-SimValue $Entry $n '')
        if ($v -and [string]::Equals($v, $id, [StringComparison]::OrdinalIgnoreCase)) { return $true }
    }
    if ([string]::Equals((Get-SimObjectId $Entry), $id, [StringComparison]::OrdinalIgnoreCase)) { return $true }
    if (-not $Entry.Contains('Name') -and -not $Entry.Contains('Alias') -and [string](Get-SimValue $Entry 'DisplayName' '') -eq $id) { return $true }
    foreach ($a in (Get-SimSmtpAddresses $Entry)) {
        if ($a -match '^smtp:(.*)$' -and [string]::Equals($Matches[1], $id, [StringComparison]::OrdinalIgnoreCase)) { return $true }
    }
    $false
}

function Find-SimDirectoryEntry {
    param([System.Collections.IDictionary] $Tenant, [string] $Identity, [string[]] $Kinds = @('mailbox', 'mailUser', 'user', 'group'))
    foreach ($item in (Get-SimDirectoryEntries $Tenant $Kinds -Identity $Identity)) {
        if (Test-SimEntryIdentity $item.Entry $Identity) { return $item }
    }
    $null
}

function ConvertFrom-SimSecureString {
    param([securestring] $Secure)
    (New-Object System.Net.NetworkCredential('', $Secure)).Password
}

Export-ModuleMember -Function @(
    'ConvertFrom-SimJson', 'ConvertTo-SimJson', 'Get-SimTenantPath', 'Read-SimTenant', 'Save-SimTenant',
    'Get-SimList', 'Get-SimSection', 'Get-SimValue', 'Get-SimArray', 'Test-SimFeature', 'New-SimSwitchParameters',
    'Invoke-SimCall', 'Get-SimSignInPlan', 'New-SimSignInError', 'Get-SimCallCount', 'New-SimErrorRecord',
    'Get-SimStableGuid', 'Get-SimObjectId', 'Get-SimLocalPart', 'Get-SimSmtpAddresses',
    'Get-SimDirectoryEntries', 'Use-SimCompiledDirectory', 'Find-SimDirectoryEntry', 'Test-SimEntryIdentity', 'Copy-SimValue',
    'ConvertFrom-SimSecureString'
)
