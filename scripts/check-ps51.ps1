<#
    Fails on what the host script may not use because Windows PowerShell 5.1
    lacks it: syntax of PowerShell 6 and 7 (ternary, ??, ??=, ?. and ?[],
    && and || chains, & at the end of a pipeline, the clean block), cmdlets and
    parameters that 5.1 does not have (ForEach-Object -Parallel, ConvertFrom-
    Json -AsHashtable, Join-Path with more than one child, ...), and .NET
    members and types that .NET Framework lacks; and JSON written without
    first removing System.Array's extended type data, with which 5.1 writes
    arrays as {"value":[...],"Count":N}. The file is read with PowerShell's
    own parser, so strings and comments never count.

        pwsh -NoProfile -File scripts/check-ps51.ps1 <script.ps1>
        pwsh -NoProfile -File scripts/check-ps51.ps1 <fixture.ps1> -Expect

    Prints one line per finding ("line N: rule: text"); exit code 1 when there
    is any. With -Expect, every line of the file that ends in "# expect: RULE"
    must be found with that rule and no other line at all: the check of the
    checker itself.
#>
param(
    [Parameter(Mandatory = $true)][string]$Path,
    [switch]$Expect
)

$ErrorActionPreference = 'Stop'
Set-StrictMode -Version 2.0
$Lang = 'System.Management.Automation.Language'

# ---------------------------------------------------------------- tables

# Cmdlets that Windows PowerShell 5.1 does not have.
$NewCmdlets = @(
    'Get-Error', 'Join-String', 'Test-Json', 'ConvertFrom-Markdown', 'Show-Markdown',
    'Get-MarkdownOption', 'Set-MarkdownOption', 'Get-Uptime', 'Remove-Alias', 'Remove-Service',
    'Get-PSSubsystem', 'Enable-ExperimentalFeature', 'Disable-ExperimentalFeature',
    'Get-ExperimentalFeature', 'ConvertTo-CliXml', 'ConvertFrom-CliXml', 'Get-SecureRandom'
)

# Parameters added after 5.1, by cmdlet. A name given in a call counts when
# it is this parameter or a shortening of it.
$NewParameters = @{
    'ForEach-Object'   = @('Parallel', 'ThrottleLimit', 'TimeoutSeconds', 'AsJob', 'UseNewRunspace')
    'ConvertFrom-Json' = @('AsHashtable', 'Depth', 'NoEnumerate', 'DateKind')
    'ConvertTo-Json'   = @('AsArray', 'EnumsAsStrings', 'EscapeHandling')
    'Invoke-RestMethod' = @('SkipCertificateCheck', 'SkipHeaderValidation', 'SkipHttpErrorCheck',
        'StatusCodeVariable', 'ResponseHeadersVariable', 'Authentication', 'Token', 'SslProtocol',
        'MaximumRetryCount', 'RetryIntervalSec', 'NoProxy', 'AllowUnencryptedAuthentication', 'Form',
        'Resume', 'CustomMethod', 'HttpVersion', 'PreserveAuthorizationOnRedirect',
        'ConnectionTimeoutSeconds', 'OperationTimeoutSeconds', 'PreserveHttpMethodOnRedirect',
        'UnixSocket', 'AllowInsecureRedirect', 'FollowRelLink', 'MaximumFollowRelLink')
    'Get-Content'      = @('AsByteStream')
    'Set-Content'      = @('AsByteStream')
    'Add-Content'      = @('AsByteStream')
    'Select-Object'    = @('SkipIndex')
    'Select-String'    = @('Raw', 'NoEmphasis', 'Culture')
    'Split-Path'       = @('Extension', 'LeafBase')
    'Join-Path'        = @('AdditionalChildPath')
    'Test-Connection'  = @('TargetName', 'TcpPort', 'Traceroute', 'MtuSize', 'Repeat', 'Ping')
    'Sort-Object'      = @('Top', 'Bottom', 'Stable')
    'Get-Random'       = @('Shuffle')
    'Get-Date'         = @('AsUTC', 'UnixTimeSeconds', 'FromUnixTime')
    'Import-Module'    = @('UseWindowsPowerShell', 'SkipEditionCheck')
    'Format-Hex'       = @('Count', 'Offset')
    'Start-Process'    = @('Environment')
    'Out-File'         = @()
}
$NewParameters['Invoke-WebRequest'] = $NewParameters['Invoke-RestMethod']
# A common parameter of 7.4, on every command; only its whole name counts.
$NewCommonParameters = @('ProgressAction')
# Encoding names that 5.1's -Encoding does not know.
$NewEncodingNames = @('utf8NoBOM', 'utf8BOM', 'ansi')
$Aliases = @{ '%' = 'ForEach-Object'; 'foreach' = 'ForEach-Object'; '?' = 'Where-Object'; 'where' = 'Where-Object'
    'select' = 'Select-Object'; 'sort' = 'Sort-Object'; 'irm' = 'Invoke-RestMethod'; 'iwr' = 'Invoke-WebRequest'
    'gc' = 'Get-Content'; 'sc' = 'Set-Content'; 'ac' = 'Add-Content'; 'sls' = 'Select-String'; 'ipmo' = 'Import-Module'
    'fhx' = 'Format-Hex'; 'saps' = 'Start-Process'; 'start' = 'Start-Process'; 'curl' = 'Invoke-WebRequest'; 'wget' = 'Invoke-WebRequest' }

# .NET types that .NET Framework 4.x lacks (names without "System.", lower
# case; a trailing dot covers a whole namespace).
$NewTypes = @(
    'text.json.', 'text.rune', 'text.unicode.utf8', 'range', 'index', 'hashcode', 'half', 'dateonly',
    'timeonly', 'collections.generic.priorityqueue', 'threading.periodictimer', 'io.enumeration.',
    'net.http.socketshttphandler', 'formats.', 'buffers.', 'memoryextensions', 'span', 'readonlyspan',
    'memory', 'readonlymemory', 'int128', 'uint128', 'timeprovider'
)
# Static members that .NET Framework lacks, as "type::member".
$NewStaticMembers = @(
    'text.encoding::latin1',
    'convert::tohexstring', 'convert::tohexstringlower', 'convert::fromhexstring',
    'io.path::getrelativepath', 'io.path::join', 'io.path::trimendingdirectoryseparator',
    'io.path::endsindirectoryseparator', 'io.path::exists', 'io.path::ispathfullyqualified',
    'io.file::readalltextasync', 'io.file::writealltextasync', 'io.file::readalllinesasync',
    'io.file::readallbytesasync', 'io.file::writeallbytesasync', 'io.file::appendalltextasync',
    'io.file::createsymboliclink', 'io.file::resolvelinktarget', 'io.file::getunixfilemode',
    'io.directory::createsymboliclink', 'io.directory::createtempsubdirectory',
    'math::clamp', 'math::bitdecrement', 'math::bitincrement', 'math::copysign', 'math::fusedmultiplyadd',
    'math::ilogb', 'math::log2', 'math::scaleb', 'math::cbrt', 'math::acosh', 'math::asinh', 'math::atanh',
    'environment::processid', 'environment::processpath', 'environment::isprivilegedprocess',
    'operatingsystem::iswindows', 'operatingsystem::islinux', 'operatingsystem::ismacos',
    'operatingsystem::isfreebsd', 'operatingsystem::isandroid', 'operatingsystem::isios',
    'random::shared',
    'security.cryptography.randomnumbergenerator::getint32',
    'security.cryptography.randomnumbergenerator::fill',
    'security.cryptography.randomnumbergenerator::getbytes',
    'security.cryptography.randomnumbergenerator::gethexstring',
    'security.cryptography.randomnumbergenerator::getstring',
    'security.cryptography.randomnumbergenerator::getitems',
    'security.cryptography.randomnumbergenerator::shuffle',
    'argumentnullexception::throwifnull', 'argumentexception::throwifnullorempty',
    'argumentexception::throwifnullorwhitespace', 'objectdisposedexception::throwif',
    'argumentoutofrangeexception::throwifnegative', 'argumentoutofrangeexception::throwifzero',
    'datetime::unixepoch', 'datetimeoffset::unixepoch', 'guid::createversion7', 'string::create',
    'threading.tasks.task::completedtask.waitasync'
)
# Instance methods that only .NET (Core) has, whatever the object.
$NewInstanceMethods = @('TryAdd', 'GetValueOrDefault', 'ReplaceLineEndings', 'AsSpan', 'AsMemory',
    'EnumerateRunes', 'ToHashSet', 'TryGetNonEnumeratedCount', 'WaitAsync', 'ReadExactly', 'Chunk')
# Overloads that only .NET (Core) has: a StringComparison at this position
# (0-based) of a string method with this many arguments.
$NewComparisonOverloads = @(
    @{ Name = 'Contains'; Count = 2; At = 1 },
    @{ Name = 'Replace'; Count = 3; At = 2 },
    @{ Name = 'GetHashCode'; Count = 1; At = 0 },
    @{ Name = 'Split'; Count = 2; At = 1 }
)
# Type accelerators, as the full names they stand for.
$Accelerators = @{ 'string' = 'string'; 'int' = 'int32'; 'long' = 'int64'; 'char' = 'char'; 'byte' = 'byte'
    'bool' = 'boolean'; 'double' = 'double'; 'decimal' = 'decimal'; 'guid' = 'guid'; 'datetime' = 'datetime'
    'regex' = 'text.regularexpressions.regex'; 'math' = 'math'; 'convert' = 'convert'; 'ipaddress' = 'net.ipaddress' }

# ---------------------------------------------------------------- helpers

$script:findings = New-Object System.Collections.Generic.List[object]

function Add-Finding($Ast, [string]$Rule) {
    $text = $Ast.Extent.Text
    if ($text.Length -gt 60) { $text = $text.Substring(0, 57) + '...' }
    $script:findings.Add([pscustomobject]@{ Line = $Ast.Extent.StartLineNumber; Rule = $Rule; Text = ($text -replace '\s+', ' ') })
}

function Get-TypeKey([string]$Name) {
    $n = $Name.Trim().ToLowerInvariant()
    $n = $n -replace '\[.*$', ''
    if ($n.StartsWith('system.')) { $n = $n.Substring(7) }
    if ($Accelerators.ContainsKey($n)) { return $Accelerators[$n] }
    return $n
}

function Test-NewType([string]$Name) {
    $key = Get-TypeKey $Name
    foreach ($t in $NewTypes) {
        if ($t.EndsWith('.')) { if ($key.StartsWith($t)) { return $true } }
        elseif ($key -eq $t) { return $true }
    }
    return $false
}

function Test-AstType($Ast, [string]$TypeName) {
    $t = $Ast.GetType()
    while ($null -ne $t) {
        if ($t.FullName -eq "$Lang.$TypeName") { return $true }
        $t = $t.BaseType
    }
    return $false
}

function Test-Property($Ast, [string]$Name) {
    return $null -ne $Ast.PSObject.Properties[$Name] -and [bool]$Ast.$Name
}

function Test-ComparisonArgument($Ast) {
    # [StringComparison]::X, or a cast to it.
    if ((Test-AstType $Ast 'MemberExpressionAst') -and (Test-AstType $Ast.Expression 'TypeExpressionAst')) {
        return (Get-TypeKey $Ast.Expression.TypeName.FullName) -in @('stringcomparison', 'stringsplitoptions')
    }
    if (Test-AstType $Ast 'ConvertExpressionAst') {
        return (Get-TypeKey $Ast.Type.TypeName.FullName) -in @('stringcomparison', 'stringsplitoptions')
    }
    return $false
}

# ---------------------------------------------------------------- the check

$tokens = $null
$parseErrors = $null
$full = (Resolve-Path -LiteralPath $Path).ProviderPath
$ast = [System.Management.Automation.Language.Parser]::ParseFile($full, [ref]$tokens, [ref]$parseErrors)
foreach ($e in $parseErrors) {
    $script:findings.Add([pscustomobject]@{ Line = $e.Extent.StartLineNumber; Rule = 'parse'; Text = $e.Message })
}

$all = $ast.FindAll({ $true }, $true)
foreach ($node in $all) {
    $kind = $node.GetType().Name
    switch ($kind) {
        'TernaryExpressionAst' { Add-Finding $node 'ternary' }
        'PipelineChainAst' {
            Add-Finding $node 'pipeline-chain'
            if (Test-Property $node 'Background') { Add-Finding $node 'background' }
        }
        'BinaryExpressionAst' {
            if ([string]$node.Operator -eq 'QuestionQuestion') { Add-Finding $node 'null-coalescing' }
        }
        'AssignmentStatementAst' {
            if ([string]$node.Operator -eq 'QuestionQuestionEquals') { Add-Finding $node 'null-coalescing' }
        }
        'PipelineAst' {
            if (Test-Property $node 'Background') { Add-Finding $node 'background' }
        }
        'NamedBlockAst' {
            if ([string]$node.BlockKind -eq 'Clean') { Add-Finding $node 'clean-block' }
        }
        'TypeExpressionAst' {
            if (Test-NewType $node.TypeName.FullName) { Add-Finding $node 'net-type' }
        }
        'TypeConstraintAst' {
            if (Test-NewType $node.TypeName.FullName) { Add-Finding $node 'net-type' }
        }
        'IndexExpressionAst' {
            if (Test-Property $node 'NullConditional') { Add-Finding $node 'null-conditional' }
        }
        { $_ -in 'MemberExpressionAst', 'InvokeMemberExpressionAst' } {
            if (Test-Property $node 'NullConditional') { Add-Finding $node 'null-conditional' }
            $member = $node.Member
            if (-not (Test-AstType $member 'StringConstantExpressionAst')) { break }
            $name = $member.Value
            if ($node.Static -and (Test-AstType $node.Expression 'TypeExpressionAst')) {
                $key = (Get-TypeKey $node.Expression.TypeName.FullName) + '::' + $name.ToLowerInvariant()
                if ($NewStaticMembers -contains $key) { Add-Finding $node 'net-member' }
            }
            elseif ($kind -eq 'InvokeMemberExpressionAst' -and -not $node.Static) {
                if ($NewInstanceMethods -contains $name) { Add-Finding $node 'net-member' }
                $args = @($node.Arguments | Where-Object { $null -ne $_ })
                foreach ($o in $NewComparisonOverloads) {
                    if ($name -eq $o.Name -and $args.Count -eq $o.Count -and (Test-ComparisonArgument $args[$o.At])) {
                        Add-Finding $node 'net-member'
                    }
                }
            }
        }
        'CommandAst' {
            $commandName = $node.GetCommandName()
            if ([string]::IsNullOrEmpty($commandName)) { break }
            if ($Aliases.ContainsKey($commandName)) { $commandName = $Aliases[$commandName] }
            if ($NewCmdlets -contains $commandName) { Add-Finding $node 'cmdlet' }

            $elements = @($node.CommandElements)
            $positional = 0
            for ($i = 1; $i -lt $elements.Count; $i++) {
                $el = $elements[$i]
                if (Test-AstType $el 'CommandParameterAst') {
                    $p = $el.ParameterName
                    if ($NewCommonParameters -contains $p) { Add-Finding $el 'parameter' }
                    $known = $NewParameters[$commandName]
                    if ($null -ne $known -and $p.Length -ge 1) {
                        foreach ($np in $known) {
                            if ($np.StartsWith($p, [StringComparison]::OrdinalIgnoreCase)) { Add-Finding $el 'parameter'; break }
                        }
                    }
                    if ($p -eq 'Encoding') {
                        $value = $el.Argument
                        if ($null -eq $value -and $i + 1 -lt $elements.Count) { $value = $elements[$i + 1]; $i++ }
                        if ($null -ne $value -and (Test-AstType $value 'StringConstantExpressionAst') -and
                            ($NewEncodingNames -contains $value.Value)) {
                            Add-Finding $value 'encoding'
                        }
                    }
                    elseif ($null -eq $el.Argument -and $i + 1 -lt $elements.Count -and
                        -not (Test-AstType $elements[$i + 1] 'CommandParameterAst')) {
                        # The parameter's value, unless it is a switch; a switch
                        # followed by a positional value is rare enough here.
                        $i++
                    }
                }
                else {
                    $positional++
                }
            }
            if ($commandName -eq 'Join-Path' -and $positional -gt 2) { Add-Finding $node 'parameter' }
            if ($commandName -eq 'New-Object' -and $elements.Count -gt 1) {
                $typeArg = $null
                for ($i = 1; $i -lt $elements.Count; $i++) {
                    $el = $elements[$i]
                    if (Test-AstType $el 'CommandParameterAst') {
                        if ('TypeName'.StartsWith($el.ParameterName, [StringComparison]::OrdinalIgnoreCase) -and $i + 1 -lt $elements.Count) {
                            $typeArg = $elements[$i + 1]
                        }
                        break
                    }
                    $typeArg = $el
                    break
                }
                if ($null -ne $typeArg -and (Test-AstType $typeArg 'StringConstantExpressionAst') -and (Test-NewType $typeArg.Value)) {
                    Add-Finding $typeArg 'net-type'
                }
            }
        }
    }
}

# ConvertTo-Json on 5.1 writes an array that came through the pipeline as
# {"value":[...],"Count":N} while System.Array has its extended type data. A
# script that writes JSON must remove that type data at start-up: a
# Remove-TypeData of System.Array outside any function or script block, before
# the first statement that is not a function, an assignment or such a guard.
function Test-ArrayRemedy($Ast) {
    $elements = @($Ast.CommandElements)
    for ($i = 1; $i -lt $elements.Count; $i++) {
        $el = $elements[$i]
        if (Test-AstType $el 'CommandParameterAst') {
            if ($null -ne $el.Argument) { $el = $el.Argument } else { continue }
        }
        if ((Test-AstType $el 'StringConstantExpressionAst') -and
            @('System.Array', 'Array') -contains $el.Value) { return $true }
    }
    return $false
}
function Test-ScriptLevel($Ast) {
    for ($p = $Ast.Parent; $null -ne $p; $p = $p.Parent) {
        $kind = $p.GetType().Name
        if ($kind -eq 'FunctionDefinitionAst' -or $kind -eq 'ScriptBlockExpressionAst') { return $false }
    }
    return $true
}
$jsonWriters = @($all | Where-Object {
        (Test-AstType $_ 'CommandAst') -and $_.GetCommandName() -eq 'ConvertTo-Json' })
if ($jsonWriters.Count -gt 0) {
    $remedy = @($all | Where-Object {
            (Test-AstType $_ 'CommandAst') -and $_.GetCommandName() -eq 'Remove-TypeData' -and
            (Test-ArrayRemedy $_) -and (Test-ScriptLevel $_) })
    # Before the script does anything but define and assign.
    $firstWork = @($ast.EndBlock.Statements | Where-Object {
            -not (Test-AstType $_ 'FunctionDefinitionAst') -and -not (Test-AstType $_ 'AssignmentStatementAst') -and
            -not (Test-AstType $_ 'TryStatementAst') -and -not (Test-AstType $_ 'IfStatementAst') }) |
        Select-Object -First 1
    $limit = if ($null -ne $firstWork) { $firstWork.Extent.StartOffset } else { [int]::MaxValue }
    $inTime = @($remedy | Where-Object { $_.Extent.StartOffset -le $limit })
    if ($inTime.Count -eq 0) {
        foreach ($w in $jsonWriters) { Add-Finding $w 'array-type-data' }
    }
}

# ---------------------------------------------------------------- report

$sorted = @($script:findings | Sort-Object Line, Rule -Unique)
if (-not $Expect) {
    foreach ($f in $sorted) { Write-Output ("{0}:{1}: {2}: {3}" -f $Path, $f.Line, $f.Rule, $f.Text) }
    if ($sorted.Count -gt 0) {
        Write-Output "check-ps51: $($sorted.Count) finding(s) that Windows PowerShell 5.1 cannot run"
        exit 1
    }
    Write-Output "check-ps51: $Path OK"
    exit 0
}

# -Expect: the findings must be exactly the marked lines.
$lines = [System.IO.File]::ReadAllLines($full)
$wanted = @{}
for ($i = 0; $i -lt $lines.Length; $i++) {
    if ($lines[$i] -match '#\s*expect:\s*([a-z0-9-]+)\s*$') { $wanted[$i + 1] = $Matches[1] }
}
$bad = 0
foreach ($lineNo in ($wanted.Keys | Sort-Object)) {
    $hit = @($sorted | Where-Object { $_.Line -eq $lineNo -and $_.Rule -eq $wanted[$lineNo] })
    if ($hit.Count -eq 0) {
        Write-Output "MISSED line ${lineNo}: $($wanted[$lineNo]): $($lines[$lineNo - 1].Trim())"
        $bad++
    }
}
foreach ($f in $sorted) {
    if (-not $wanted.ContainsKey($f.Line) -or $wanted[$f.Line] -ne $f.Rule) {
        Write-Output "UNEXPECTED line $($f.Line): $($f.Rule): $($f.Text)"
        $bad++
    }
}
Write-Output "check-ps51 -Expect: $($wanted.Count) marked line(s), $bad mismatch(es)"
if ($bad -gt 0) { exit 1 }
exit 0
