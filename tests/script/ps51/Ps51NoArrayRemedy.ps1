# Fixture for scripts/check-ps51.ps1 -Expect: a script that writes JSON but
# never removes System.Array's type data where it counts, so each ConvertTo-Json
# is a finding. Parsed only, never run.

$ErrorActionPreference = 'Stop'
# Another type's data is no remedy.
Remove-TypeData -TypeName System.String

function Send-Reply {
    param($Data)
    # Too late and too local: inside a function.
    Remove-TypeData -TypeName System.Array
    $json = ConvertTo-Json -InputObject $Data -Compress -Depth 8  # expect: array-type-data
    [Console]::Out.WriteLine($json)
}

$handler = { Remove-TypeData System.Array }
$body = ConvertTo-Json @{ a = 1 }  # expect: array-type-data

while ($true) {
    Send-Reply @(1, 2)
    break
}
# After the script has started its work.
Remove-TypeData -TypeName System.Array
