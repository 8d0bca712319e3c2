"""A short embedded session."""
import kestravel

client = kestravel.KestravelClient.embedded()
print(kestravel.__doc__)
print(client)
