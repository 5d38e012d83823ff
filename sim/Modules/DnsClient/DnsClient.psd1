@{
    RootModule           = 'DnsClient.psm1'
    ModuleVersion        = '1.0.0.0'
    GUID                 = '4e7b8c19-2a6d-4d3f-9b51-c0e2a7f8d613'
    Author               = 'Tavolen'
    CompanyName          = 'Tavolen'
    Description          = 'Simulated Resolve-DnsName for tests and demos of Tavolen. Answers from the dns section of the tenant file named by TAVOLEN_SIM_TENANT; it sends no DNS query.'
    PowerShellVersion    = '5.1'
    CompatiblePSEditions = @('Desktop', 'Core')
    RequiredModules      = @('TavolenSim')
    FunctionsToExport    = @('Resolve-DnsName')
    CmdletsToExport      = @()
    VariablesToExport    = @()
    AliasesToExport      = @()
}
